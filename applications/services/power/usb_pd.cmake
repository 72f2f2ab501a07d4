# USB Power Delivery sink: the library `usb_pd`, included by this folder's CMakeLists.
include_guard(GLOBAL)
add_library(usb_pd STATIC
  ${CMAKE_CURRENT_LIST_DIR}/usb_pd.cpp
)
target_include_directories(usb_pd PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(usb_pd PUBLIC core hal kernel)
orvanta_system_code(usb_pd)

# The sink against the USB-C source model (sim/usbc).
file(GLOB USB_PD_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/tests/usb_pd/*_test.cpp)
if(USB_PD_TESTS)
  orvanta_test(usb_pd_tests SOURCES ${USB_PD_TESTS} ${CMAKE_CURRENT_LIST_DIR}/tests/usb_pd/usb_pd_harness.cpp
    LIBS usb_pd usbc_model sim_trace system_test_support)
endif()

# sigrok decodes the sink's traffic from a trace (label "interop").
add_executable(usb_pd_interop_tests ${CMAKE_CURRENT_LIST_DIR}/tests/usb_pd/interop/usb_pd_sigrok_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/usb_pd/usb_pd_harness.cpp)
orvanta_host_heap_router(usb_pd_interop_tests)
orvanta_warnings(usb_pd_interop_tests)
target_link_libraries(usb_pd_interop_tests PRIVATE usb_pd usbc_model sim_trace system_test_support GTest::gtest
  GTest::gtest_main)
gtest_discover_tests(usb_pd_interop_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 LABELS interop)
