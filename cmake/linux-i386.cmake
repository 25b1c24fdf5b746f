# The portable core and its POSIX layer as 32-bit x86 Linux programs, run through qemu-i386: size_t and
# pointers are 32 bits wide there, as in the i686 release build. AddressSanitizer does not run under
# qemu, so the standard library checks its own bounds instead (_GLIBCXX_ASSERTIONS).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32 -D_GLIBCXX_ASSERTIONS")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-i386)
# pkg-config (through which libcurl is found) reads the i386 libraries' descriptions.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig)
# The i386 development files of libgcrypt and libgpg-error cannot be installed beside the native ones:
# `./run setup` unpacks them into build/i386-libs.
list(APPEND CMAKE_PREFIX_PATH ${CMAKE_CURRENT_LIST_DIR}/../build/i386-libs/usr)
