# Cross build of benchmark-armhf on a Debian or Ubuntu machine (package g++-arm-linux-gnueabihf); its
# executables run through qemu-user with the CPU held at the deliverable's baseline.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm;-cpu;cortex-a8)
