#pragma once

#include "app/CommandLine.h"

#include <QString>

#include <functional>

class TSiteRun;

// The broker link the command line and tarvik.conf ask for, its news going to `tell`; nothing
// when no broker is named. Raises SettingsError or IoError.
void ConnectSite(const CommandLine& cl, TSiteRun& run,
                 const std::function<void(const QString&)>& tell);
