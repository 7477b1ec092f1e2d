# GUI libraries: one static Qt library per folder of gui/, from the .cpp files
# of that folder (tests, fuzz targets and main.cpp excluded). Qt's moc runs on
# the folder's headers.
function(sorvel_add_gui_module name)
  cmake_parse_arguments(M "" "" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$")
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  file(GLOB hdrs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(NOT srcs)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE Qt6::Core Qt6::Gui Qt6::Widgets ${M_LIBS})
    return()
  endif()
  add_library(${name} STATIC ${srcs} ${hdrs})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC Qt6::Core Qt6::Gui Qt6::Widgets ${M_LIBS})
endfunction()

# One test program per GUI folder from its *_test.cpp files, with a QApplication
# made by the shared test main. Every test runs headless (offscreen); tests
# whose name holds "Screenshot" run again in one CTest entry under Xvfb with a
# real X platform and write build/screenshots/<FormName>.png.
# With SMALL_SCREENS, tests whose name holds "SmallScreen" run in one entry per
# laptop screen instead: offscreen on a 1366×768 screen at a scale of 1.5 and
# on a 1920×1080 one at 2; and those whose name holds "LaptopScreenshot" take
# their pictures under Xvfb on the 1366×768 screen at 1.5.
# With EVERY_SCALE, tests whose name holds "EveryScale" run only under Xvfb,
# in one entry per screen: 1366×768 at 1 and at 1.5, 1920×1080 at 2.
function(sorvel_add_gui_tests name)
  cmake_parse_arguments(T "SMALL_SCREENS;EVERY_SCALE" "" "LIBS" ${ARGN})
  if(NOT SORVEL_BUILD_TESTS)
    return()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT tests)
    return()
  endif()
  add_executable(${name} ${tests})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests AUTOMOC ON)
  target_link_libraries(${name} PRIVATE ${T_LIBS} sorvel_gui_testing Qt6::Test GTest::gtest GTest::gmock)
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    TEST_FILTER "-*Screenshot*:*SmallScreen*:*EveryScale*"
    PROPERTIES TIMEOUT 300 ENVIRONMENT "SORVEL_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
               ENVIRONMENT_MODIFICATION "SORVEL_BIN_DIR=set:${SORVEL_BIN_DIR};QT_QPA_PLATFORM=set:offscreen")
  add_test(NAME ${name}_screenshots
    COMMAND sh ${PROJECT_SOURCE_DIR}/testing/run_under_xvfb.sh 1600x1200x24 $<TARGET_FILE:${name}> --gtest_filter=*Screenshot*:-*LaptopScreenshot*
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(${name}_screenshots PROPERTIES TIMEOUT 300
    ENVIRONMENT "SORVEL_SOURCE_DIR=${PROJECT_SOURCE_DIR};SORVEL_BIN_DIR=${SORVEL_BIN_DIR};QT_QPA_PLATFORM=xcb;SORVEL_SCREENSHOT_DIR=${CMAKE_BINARY_DIR}/screenshots")
  if(T_EVERY_SCALE)
    foreach(screen "1366x768;1" "1366x768;1.5" "1920x1080;2")
      list(GET screen 0 size)
      list(GET screen 1 scale)
      add_test(NAME ${name}_every_scale_${size}_at_${scale}
        COMMAND sh ${PROJECT_SOURCE_DIR}/testing/run_under_xvfb.sh ${size}x24 $<TARGET_FILE:${name}> --gtest_filter=*EveryScale*
        WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
      set_tests_properties(${name}_every_scale_${size}_at_${scale} PROPERTIES TIMEOUT 300
        ENVIRONMENT "SORVEL_SOURCE_DIR=${PROJECT_SOURCE_DIR};SORVEL_BIN_DIR=${SORVEL_BIN_DIR};QT_QPA_PLATFORM=xcb;QT_SCALE_FACTOR=${scale};SORVEL_SCREENSHOT_DIR=${CMAKE_BINARY_DIR}/screenshots")
    endforeach()
  endif()
  if(NOT T_SMALL_SCREENS)
    return()
  endif()
  foreach(screen "1366x768;1.5" "1920x1080;2")
    list(GET screen 0 size)
    list(GET screen 1 scale)
    add_test(NAME ${name}_small_screen_${size}_at_${scale}
      COMMAND $<TARGET_FILE:${name}> --gtest_filter=*SmallScreen*
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
    set_tests_properties(${name}_small_screen_${size}_at_${scale} PROPERTIES TIMEOUT 300
      ENVIRONMENT "SORVEL_SOURCE_DIR=${PROJECT_SOURCE_DIR};SORVEL_BIN_DIR=${SORVEL_BIN_DIR};QT_SCALE_FACTOR=${scale};QT_QPA_PLATFORM=offscreen:configfile=${PROJECT_SOURCE_DIR}/testing/gui/screens/${size}.json")
  endforeach()
  add_test(NAME ${name}_laptop_screenshots
    COMMAND sh ${PROJECT_SOURCE_DIR}/testing/run_under_xvfb.sh 1366x768x24 $<TARGET_FILE:${name}> --gtest_filter=*LaptopScreenshot*
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(${name}_laptop_screenshots PROPERTIES TIMEOUT 300
    ENVIRONMENT "SORVEL_SOURCE_DIR=${PROJECT_SOURCE_DIR};SORVEL_BIN_DIR=${SORVEL_BIN_DIR};QT_QPA_PLATFORM=xcb;QT_SCALE_FACTOR=1.5;SORVEL_SCREENSHOT_DIR=${CMAKE_BINARY_DIR}/screenshots")
endfunction()

# libFuzzer targets of a GUI folder: fuzz/*_fuzz.cc linked with the folder's library.
function(sorvel_add_gui_fuzzers library)
  # A folder without sources yet is an interface library: nothing to fuzz.
  get_target_property(type ${library} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    return()
  endif()
  sorvel_add_fuzzers(${library})
endfunction()
