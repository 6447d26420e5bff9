# Cross build of benchmark-aarch64 on a Debian or Ubuntu machine (package g++-aarch64-linux-gnu);
# its executables run through qemu-user with the CPU held at the deliverable's baseline, ARMv8.0-A.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64;-cpu;cortex-a53)
