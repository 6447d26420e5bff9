# Cross build of benchmark-riscv64 on a Debian or Ubuntu machine (package g++-riscv64-linux-gnu);
# its executables run through qemu-user on a SiFive U54, a core of exactly RV64GC (RV64IMAFDC),
# the deliverable's baseline. qemu's generic rv64 model enables further extensions.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(CMAKE_C_COMPILER riscv64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER riscv64-linux-gnu-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-riscv64;-cpu;sifive-u54)
