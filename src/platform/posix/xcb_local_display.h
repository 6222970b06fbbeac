// A connection to an X display on this machine through its local socket, for the static
// front program. xcb_connect also reaches displays over TCP, and with them links in the
// name resolver, which in a static program loads at run time the NSS modules of the glibc
// it was linked against, which the machine may not have. Such a display gives this
// connection the error of an unreachable one, and the front program hands its link over
// without reading a source there.
#pragma once

#include <string>
#include <string_view>

#include <xcb/xcb.h>

namespace lw::platform {

// The connected socket of display ":N", ":N.S" or "unix:N[.S]" (the server's abstract
// socket first, then the one in /tmp/.X11-unix, as XCB tries them), its number and screen;
// -1 for a display of any other form or one that does not answer.
int local_display_socket(std::string_view display, std::string& number, int& screen);

// xcb_connect's contract for those displays: a connection, in error when the display
// cannot be reached, authorised with the cookie the user's authority file ($XAUTHORITY or
// ~/.Xauthority) holds for it, or with none when it holds none. screen may be null.
xcb_connection_t* connect_local_display(const char* display, int* screen);

}  // namespace lw::platform
