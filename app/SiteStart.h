#pragma once

#include "app/CommandLine.h"
#include "net/SiteLink.h"

#include <functional>
#include <memory>

class TLineSession;

// The site link the command line and tarvik.conf ask for, started, with its news going to
// `tell`; null when no broker is named. Raises SettingsError or IoError.
std::unique_ptr<TSiteLink> StartSite(const CommandLine& cl, TLineSession& session,
                                     const std::function<void(const QString&)>& tell);
