# USB Power Delivery sink: the library `usb_pd`, included by this folder's CMakeLists.
include_guard(GLOBAL)
add_library(usb_pd STATIC
  ${CMAKE_CURRENT_LIST_DIR}/usb_pd.cpp
)
target_include_directories(usb_pd PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(usb_pd PUBLIC core hal kernel)
orvanta_system_code(usb_pd)

# The sink against the USB-C source model (sim/usbc).
file(GLOB USB_PD_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/tests/usb_pd*_test.cpp)
if(USB_PD_TESTS)
  orvanta_test(usb_pd_tests SOURCES ${USB_PD_TESTS} ${CMAKE_CURRENT_LIST_DIR}/tests/usb_pd_harness.cpp
    LIBS usb_pd usbc_model system_test_support)
endif()
