#pragma once

#include <QtGlobal>

// Bounds a request meets at the logger's door: all 512 positions fit in a set/users and a site's
// card list in an acl/set, any other request is small; the id and the correlation come back in
// every answer, and a waiting command keeps them. A requester checks them before it sends.
inline constexpr qsizetype kMaxLargePayload = 1 << 20;
inline constexpr qsizetype kMaxCommandPayload = 16 << 10;
inline constexpr qsizetype kMaxRequestId = 128;
inline constexpr qsizetype kMaxCorrelation = 128;
