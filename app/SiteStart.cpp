#include "app/SiteStart.h"

std::unique_ptr<TSiteLink> StartSite(const CommandLine& cl, TLineSession& session,
                                     const std::function<void(const QString&)>& tell) {
    SiteSettings settings = ReadSiteSettings(cl.workDir, cl.site);
    if (!settings.enabled)
        return nullptr;
    auto link = std::make_unique<TSiteLink>(session, std::move(settings), cl.workDir);
    QObject::connect(link.get(), &TSiteLink::brokerState,
                     [tell](const QString& text, bool) { tell(text); });
    QObject::connect(link.get(), &TSiteLink::errorReport, tell);
    link->Start();
    return link;
}
