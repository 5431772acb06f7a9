// Fixed values that the program and the time service zeto-timed share.
#pragma once

namespace zeto::service {

// Host the program asks when no "TimeServer" setting overrides it.
inline constexpr const char* kDefaultHost = "zeit.mervan-software.de";

// Path in front of the query token.
inline constexpr const char* kTimePath = "/time/?";

// The whole query of a request: identifies this program version (11 characters).
inline constexpr const char* kQueryToken = "ZETO-3.7-HT";

// Put in front of every valid reply (11 characters).
inline constexpr const char* kReplyMarker = "#ZETO-ZEIT#";

// Behind the marker when the service no longer serves the asking version.
inline constexpr const char* kOutdatedReply = "ERR";

inline constexpr int kTokenLength = 11;
inline constexpr int kMarkerLength = 11;

// The six two-digit fields behind the marker (YYMMDDhhmmss).
inline constexpr int kFieldsLength = 12;

// zeto-timed follows the fields with this character and three digits of
// milliseconds (".123"); a reply may also end right after the fields.
inline constexpr char kMillisecondsSeparator = '.';

}  // namespace zeto::service
