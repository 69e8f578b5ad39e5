# Every dependency comes from a Debian package (scripts/install-deps.sh).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)

pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
# libdeflate: a CRC-32 (zlib's values) fast enough to run over every downloaded byte; zip
# entries that fit in memory are inflated whole.
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
# libzstd: per-file patches against the previous release (the delta folder).
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
pkg_check_modules(LUA REQUIRED IMPORTED_TARGET lua5.4)
pkg_check_modules(AVFORMAT REQUIRED IMPORTED_TARGET libavformat)
pkg_check_modules(AVCODEC REQUIRED IMPORTED_TARGET libavcodec)
pkg_check_modules(AVUTIL REQUIRED IMPORTED_TARGET libavutil)
# A window shows the splash movie's pictures: libswscale turns them into RGBA.
pkg_check_modules(SWSCALE REQUIRED IMPORTED_TARGET libswscale)
pkg_check_modules(SPNG REQUIRED IMPORTED_TARGET spng)
pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET libjpeg)

# cpp-httplib: the program's development server and the loopback servers of tests and benchmarks.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
if(PREUPDATE_BUILD_TESTS)
    find_package(GTest REQUIRED)
endif()
if(PREUPDATE_BUILD_BENCH)
    find_package(benchmark REQUIRED)
    # nginx: the web server the download benchmark fetches from (started on a loopback port).
    find_program(NGINX_EXECUTABLE nginx PATHS /usr/sbin)
endif()
# CLI11: the command line of the preupdate program.
find_package(CLI11 REQUIRED)
# The launcher's window: SDL2 draws the scene, SDL2_ttf its texts with a CJK font that
# fontconfig finds.
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(SDL2_TTF REQUIRED IMPORTED_TARGET SDL2_ttf)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
