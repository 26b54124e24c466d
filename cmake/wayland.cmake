# The Wayland client library and the xdg-activation protocol's client code,
# made from the protocol's description by wayland-scanner; shared by the
# launcher's build and the benchmark's. Gives the target wayland_protocols.
pkg_check_modules(WAYLAND REQUIRED IMPORTED_TARGET wayland-client)
pkg_check_modules(WAYLAND_PROTOCOLS REQUIRED wayland-protocols)
pkg_get_variable(WAYLAND_PROTOCOLS_DIR wayland-protocols pkgdatadir)
find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)

set(xml ${WAYLAND_PROTOCOLS_DIR}/staging/xdg-activation/xdg-activation-v1.xml)
set(out ${CMAKE_BINARY_DIR}/protocols)
add_custom_command(OUTPUT ${out}/xdg-activation-v1-client-protocol.h ${out}/xdg-activation-v1-protocol.c
  COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
  COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${out}/xdg-activation-v1-client-protocol.h
  COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${out}/xdg-activation-v1-protocol.c
  DEPENDS ${xml}
  VERBATIM)
add_library(wayland_protocols STATIC ${out}/xdg-activation-v1-protocol.c ${out}/xdg-activation-v1-client-protocol.h)
target_include_directories(wayland_protocols PUBLIC ${out})
target_link_libraries(wayland_protocols PUBLIC PkgConfig::WAYLAND)
set_target_properties(wayland_protocols PROPERTIES LINKER_LANGUAGE C POSITION_INDEPENDENT_CODE ON)
