// Text that crosses COM is UTF-16. Inside, this code keeps it as char16_t;
// the interfaces take OLECHAR, which is char16_t here and the 2-byte wchar_t
// on Windows. These views convert between the two without copying.
#pragma once

#include "platform/wintypes.h"

namespace vx410 {

static_assert(sizeof(OLECHAR) == sizeof(char16_t), "OLECHAR is UTF-16");

inline const char16_t* U16(const char16_t* s) { return s; }
inline char16_t* U16(char16_t* s) { return s; }
inline const OLECHAR* Ole(const OLECHAR* s) { return s; }
inline OLECHAR* Ole(OLECHAR* s) { return s; }
#ifdef _WIN32
inline const char16_t* U16(const OLECHAR* s) { return reinterpret_cast<const char16_t*>(s); }
inline char16_t* U16(OLECHAR* s) { return reinterpret_cast<char16_t*>(s); }
inline const OLECHAR* Ole(const char16_t* s) { return reinterpret_cast<const OLECHAR*>(s); }
inline OLECHAR* Ole(char16_t* s) { return reinterpret_cast<OLECHAR*>(s); }
#endif

}  // namespace vx410
