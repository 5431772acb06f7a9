// The service's own SID (S-1-5-80-...), which Windows adds to the service's
// token when its SID type is "unrestricted". SDDL has no alias for it, and
// Wine cannot look up "NT SERVICE\ZETO", so the access rules carry it as a
// number computed the way Windows derives it from the service's name.
#pragma once

#include <string>
#include <string_view>

namespace zeto::svc {

// "S-1-5-80-" and the SHA-1 of the name in upper case (UTF-16LE), its 20
// bytes read as five little-endian 32-bit numbers. `serviceName` is UTF-8;
// only ASCII letters are upper-cased (service names here are ASCII).
std::string ServiceSid(std::string_view serviceName);

}  // namespace zeto::svc
