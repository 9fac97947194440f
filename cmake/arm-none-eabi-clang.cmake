# Cross toolchain for the TM4C123GH6PM with clang instead of gcc: the same
# core and ABI (Cortex-M4F, Thumb, hard float), Debian's arm-none-eabi newlib
# and libgcc for the C library, and lld for the link. The tests build the
# images with it too.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(HUECTL_TRIPLE thumbv7em-unknown-none-eabihf)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_ASM_COMPILER clang)
set(CMAKE_C_COMPILER_TARGET ${HUECTL_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${HUECTL_TRIPLE})
set(CMAKE_ASM_COMPILER_TARGET ${HUECTL_TRIPLE})
find_program(CMAKE_OBJCOPY NAMES arm-none-eabi-objcopy llvm-objcopy REQUIRED)
find_program(CMAKE_SIZE NAMES arm-none-eabi-size llvm-size REQUIRED)

# Debian's gcc-arm-none-eabi and libnewlib-arm-none-eabi: headers and the
# multilib of this core (v7e-m+fp, hard float).
set(HUECTL_NEWLIB /usr/lib/arm-none-eabi)
set(HUECTL_MULTILIB thumb/v7e-m+fp/hard)
file(GLOB HUECTL_GCC_LIB LIST_DIRECTORIES true /usr/lib/gcc/arm-none-eabi/*/${HUECTL_MULTILIB})
file(GLOB HUECTL_CXX_HEADERS LIST_DIRECTORIES true ${HUECTL_NEWLIB}/include/c++/*)
if(NOT HUECTL_GCC_LIB OR NOT HUECTL_CXX_HEADERS)
  message(FATAL_ERROR "clang builds of the images need gcc-arm-none-eabi and its newlib")
endif()
list(GET HUECTL_GCC_LIB 0 HUECTL_GCC_LIB)
list(GET HUECTL_CXX_HEADERS 0 HUECTL_CXX_HEADERS)

set(HUECTL_CPU_FLAGS "-mcpu=cortex-m4 -mthumb -mfloat-abi=hard -mfpu=fpv4-sp-d16")
set(HUECTL_HEADERS "-isystem ${HUECTL_CXX_HEADERS} -isystem ${HUECTL_CXX_HEADERS}/arm-none-eabi/${HUECTL_MULTILIB} -isystem ${HUECTL_NEWLIB}/include")
set(CMAKE_C_FLAGS_INIT "${HUECTL_CPU_FLAGS} -nostdlibinc -isystem ${HUECTL_NEWLIB}/include")
set(CMAKE_CXX_FLAGS_INIT "${HUECTL_CPU_FLAGS} -nostdlibinc ${HUECTL_HEADERS}")
set(CMAKE_ASM_FLAGS_INIT "${HUECTL_CPU_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "${HUECTL_CPU_FLAGS} -fuse-ld=lld -nostdlib -Wno-unused-command-line-argument -L${HUECTL_NEWLIB}/lib/${HUECTL_MULTILIB} -L${HUECTL_GCC_LIB}")
set(CMAKE_C_STANDARD_LIBRARIES "-lc_nano -lgcc")
set(CMAKE_CXX_STANDARD_LIBRARIES "-lc_nano -lgcc")

set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
