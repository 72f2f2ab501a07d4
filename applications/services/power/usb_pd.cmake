# USB Power Delivery sink: the library `usb_pd`, included by this folder's CMakeLists.
include_guard(GLOBAL)
add_library(usb_pd STATIC
  ${CMAKE_CURRENT_LIST_DIR}/usb_pd.cpp
)
target_include_directories(usb_pd PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(usb_pd PUBLIC core hal kernel)
orvanta_system_code(usb_pd)
