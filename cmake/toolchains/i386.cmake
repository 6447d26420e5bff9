# Cross build of benchmark-i386 on a Debian or Ubuntu machine (package g++-i686-linux-gnu); its
# executables run through qemu-user with the CPU held at the deliverable's baseline.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-i386;-cpu;pentium2)
