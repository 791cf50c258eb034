#pragma once

#include "net/site/SiteSettings.h"

#include <QString>

#include <cstdint>

// "tarvik acl" through the site's running logger on the broker: export (acl/get written as
// CSV), compare (acl/set compared only), apply (acl/set) and revoke (acl/revoke), which print
// each door's outcome and wait, at most timeoutMs, until every controller holds its share.
// Returns the exit code.
int RunRemoteAcl(const QString& command, const QString& argument, std::uint32_t revoked,
                 const SiteSettings& settings, int timeoutMs);
