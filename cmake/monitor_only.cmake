# The build without Qt: the core, the guitar monitor and their tests. The Windows cross build
# (cmake/mingw-w64.cmake) uses it, since there is no Qt for Windows here; each test program is one
# ctest test, run through Wine when cross-compiling.

if(MINGW)
  # No runtime DLLs to copy beside the tests: libstdc++, libgcc and winpthread are linked in.
  add_link_options(-static)
endif()

# nlohmann::json is header-only; the build host's copy serves, without the rest of /usr/include.
find_path(KESTRUM_JSON_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(json_include ${CMAKE_BINARY_DIR}/third_party/include)
file(MAKE_DIRECTORY ${json_include})
file(CREATE_LINK ${KESTRUM_JSON_INCLUDE}/nlohmann ${json_include}/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${json_include})

# GoogleTest from Debian's sources (libgtest-dev ships them), compiled with this toolchain.
find_path(KESTRUM_GTEST_SOURCES googletest/src/gtest-all.cc PATHS /usr/src/googletest NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(gt ${KESTRUM_GTEST_SOURCES})
add_library(kestrum_gtest STATIC ${gt}/googletest/src/gtest-all.cc ${gt}/googlemock/src/gmock-all.cc)
target_include_directories(kestrum_gtest SYSTEM PUBLIC ${gt}/googletest/include ${gt}/googlemock/include
                           PRIVATE ${gt}/googletest ${gt}/googlemock)
add_library(kestrum_gtest_main STATIC ${gt}/googletest/src/gtest_main.cc)
target_link_libraries(kestrum_gtest_main PUBLIC kestrum_gtest)
add_library(GTest::gtest ALIAS kestrum_gtest)
add_library(GTest::gmock ALIAS kestrum_gtest)
add_library(GTest::gtest_main ALIAS kestrum_gtest_main)

# One ctest test per test program: under Wine starting a program costs more than running its tests.
function(gtest_discover_tests target)
  get_directory_property(excluded EXCLUDE_FROM_ALL)
  if(NOT excluded)
    add_test(NAME ${target} COMMAND ${target})
  endif()
endfunction()

enable_testing()
add_subdirectory(src/core)
add_subdirectory(tests/support EXCLUDE_FROM_ALL)  # only what the core tests use
add_subdirectory(tests/core)
add_subdirectory(src/host)
add_executable(kestrum_monitor_heart_tests ${CMAKE_SOURCE_DIR}/tests/host/monitor_heart_test.cpp)
target_link_libraries(kestrum_monitor_heart_tests PRIVATE kestrum_monitor_heart GTest::gtest_main)
gtest_discover_tests(kestrum_monitor_heart_tests)
if(WIN32)
  add_subdirectory(tests/host/wasapi)
endif()
