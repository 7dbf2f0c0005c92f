# Every library of the tool set, found once for all targets.
list(APPEND CMAKE_MODULE_PATH /usr/share/cmake/geographiclib)

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(EXPAT REQUIRED)
find_package(ZLIB REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(Boost 1.74 REQUIRED)
find_package(OpenSceneGraph 3.6 REQUIRED COMPONENTS
  osgDB osgUtil osgGA osgViewer osgText osgSim osgTerrain osgParticle osgFX osgShadow)
find_package(OpenAL REQUIRED)
find_package(TinyGLTF 2.7 CONFIG REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
pkg_check_modules(SPEEX REQUIRED IMPORTED_TARGET speex)
pkg_check_modules(SPEEXDSP REQUIRED IMPORTED_TARGET speexdsp)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)

# PLIB and GSM ship neither a CMake file nor a .pc file.
find_path(PLIB_INCLUDE_DIR plib/js.h REQUIRED)
find_library(PLIB_JS_LIBRARY plibjs REQUIRED)
find_library(PLIB_UL_LIBRARY plibul REQUIRED)
find_path(GSM_INCLUDE_DIR gsm.h REQUIRED)
find_library(GSM_LIBRARY gsm REQUIRED)

if(ZT_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(ZT_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
