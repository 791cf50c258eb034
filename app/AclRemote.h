#pragma once

#include "net/site/SiteSettings.h"

#include <QString>

#include <cstdint>

// "tarvik acl" through the site's running logger on the broker: export (acl/get written as
// CSV), compare (acl/set compared only), apply (acl/set) and revoke (acl/revoke), which print
// each door's outcome and wait, at most timeoutMs, until every controller holds its share.
// follow (apply and revoke): also until no write is left in the records the logger retains,
// with a line of progress on stderr now and then; the wait then ends after timeoutMs without a
// write done, or at once when a door's controller or logger goes offline. Returns the exit code.
int RunRemoteAcl(const QString& command, const QString& argument, std::uint32_t revoked,
                 const SiteSettings& settings, int timeoutMs, bool follow = false);
