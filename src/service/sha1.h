// SHA-1 of a byte string. Only for names that Windows itself derives with
// it (the service's own SID); never for anything that has to resist attack.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace zeto::svc {

std::array<std::uint8_t, 20> Sha1(std::string_view bytes);

}  // namespace zeto::svc
