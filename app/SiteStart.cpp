/*
 * Reads the site's settings and hands them to the run's Connect.
 */
#include "app/SiteStart.h"

#include "net/SiteRun.h"

void ConnectSite(const CommandLine& cl, TSiteRun& run,
                 const std::function<void(const QString&)>& tell) {
    run.Connect(ReadSiteSettings(cl.workDir, cl.site), tell);
}
