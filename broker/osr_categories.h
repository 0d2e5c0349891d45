// Component categories of the device framework. Cameras and scanners are
// recorded as implementing the camera or scanner category; a broker is
// recorded under the broker category that matches the class it creates, so
// programs of the framework find the brokers of each kind.
#pragma once

#include "platform/wintypes.h"

inline constexpr CATID CATID_OSRCamera = {0xF610E64A, 0x56C7, 0x4AF2, {0xB2, 0x33, 0x5D, 0xA4, 0x79, 0x88, 0xBE, 0xDA}};
inline constexpr CATID CATID_OSRScanner = {0x673C2B11, 0x5821, 0x410F, {0xBC, 0x1A, 0x9F, 0xFB, 0x91, 0xF7, 0x1B, 0x33}};
inline constexpr CATID CATID_OSRCameraBroker = {0x619BCFD1, 0xB1A4, 0x4969, {0xA3, 0x9C, 0x8F, 0x2C, 0x31, 0x0C, 0x82, 0x27}};
inline constexpr CATID CATID_OSRScannerBroker = {0x50EA7B0C, 0xEE8B, 0x4A50, {0xAD, 0x91, 0x8A, 0x53, 0x80, 0x36, 0xFD, 0x5C}};

// Locale of the category descriptions.
inline constexpr LCID kOSRCategoryLocale = 0x409;
