# Cross build of benchmark-armel on a Debian or Ubuntu machine (package g++-arm-linux-gnueabi); its
# executables run through qemu-user with the CPU held at the deliverable's baseline.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv5tel)
set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm;-cpu;arm926)
