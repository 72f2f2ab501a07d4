# Fonts, the file-system layer and the image decoders of the graphics library.
list(APPEND LVGL_X_SOURCES
  ${LVGL_DIR}/src/font/lv_font.c
  ${LVGL_DIR}/src/font/lv_font_fmt_txt.c
  ${LVGL_DIR}/src/misc/lv_fs.c
  ${LVGL_DIR}/src/draw/lv_image_decoder.c
  ${LVGL_DIR}/src/libs/bin_decoder/lv_bin_decoder.c
  ${LVGL_DIR}/src/libs/libpng/lv_libpng.c
)

# The system's fonts are pixel-art sources in lib/lvgl_addons/fonts, turned into font structures
# at build time; the 20-pixel font is the 10-pixel one with every pixel doubled.
if(NOT TARGET lvgl_fontgen)
  add_executable(lvgl_fontgen ${CMAKE_SOURCE_DIR}/tools/fontgen/fontgen.cpp)
  orvanta_warnings(lvgl_fontgen)
endif()
set(LVGL_FONT_DIR ${CMAKE_SOURCE_DIR}/lib/lvgl_addons/fonts)
set(LVGL_FONT_OUT ${CMAKE_CURRENT_BINARY_DIR}/fonts)
file(MAKE_DIRECTORY ${LVGL_FONT_OUT})
function(lvgl_font source name)
  add_custom_command(OUTPUT ${LVGL_FONT_OUT}/${name}.c
    COMMAND lvgl_fontgen ${LVGL_FONT_DIR}/${source} ${LVGL_FONT_OUT}/${name}.c --name ${name} ${ARGN}
    DEPENDS lvgl_fontgen ${LVGL_FONT_DIR}/${source}
    COMMENT "Font ${name}" VERBATIM)
  set(LVGL_X_SOURCES ${LVGL_X_SOURCES} ${LVGL_FONT_OUT}/${name}.c PARENT_SCOPE)
endfunction()
lvgl_font(ark_numerals_regular_10.txt lv_font_ark_numerals_regular_10)
lvgl_font(ark_regular_10.txt lv_font_ark_regular_10)
lvgl_font(ark_regular_10.txt lv_font_ark_regular_20 --scale 2 --space-advance 2)
lvgl_font(tiny5_8.txt lv_font_tiny5_8)
lvgl_font(tiny_6.txt lv_font_tiny_6)

find_package(PNG REQUIRED)
list(APPEND LVGL_X_LIBS PNG::PNG storage)

# Tests of these modules (fonts, decoders, and the storage driver over a real card folder).
file(GLOB LVGL_X_TESTS CONFIGURE_DEPENDS ${LVGL_DIR}/tests/x/*.cpp)
if(LVGL_X_TESTS)
  orvanta_test(lvgl_x_tests SOURCES ${LVGL_X_TESTS} LIBS lvgl lvgl_addons storage_test_support system_test_support)
  target_compile_definitions(lvgl_x_tests PRIVATE FONTGEN_PATH="$<TARGET_FILE:lvgl_fontgen>")
  add_dependencies(lvgl_x_tests lvgl_fontgen)
endif()

# Decode and glyph costs (prints its figures).
if(ORVANTA_BENCHMARKS)
  add_executable(lvgl_image_bench ${LVGL_DIR}/bench/image_bench.cpp)
  orvanta_host_heap_router(lvgl_image_bench)
  target_link_libraries(lvgl_image_bench PRIVATE lvgl lvgl_addons storage_test_support system_test_support)
  orvanta_warnings(lvgl_image_bench)
endif()
