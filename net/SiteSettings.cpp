/*
 * Builds the site's MQTT settings from tarvik.conf in the work directory and the command line, and
 * throws SettingsError at the first thing it cannot accept. ReadSiteSettings loads the [mqtt]
 * section into a map, with line numbers for the messages, then takes the known keys out one by
 * one; a key left at the end is unknown and refused. The command line's address and site win over
 * the file's. The checks also run when no address is given and MQTT stays disabled.
 */
#include "net/SiteSettings.h"

#include "data/ReadSmallFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUrl>

#include <map>

#include <sys/stat.h>

namespace {

// Being noreturn, it may end a function that returns a value, as in Flag.
[[noreturn]] void Refuse(const QString& text) {
    throw SettingsError(text.toStdString());
}

// key = value lines of [mqtt]; other sections are not ours.
std::map<QString, std::pair<QString, int>> MqttSection(const QString& file) {
    std::map<QString, std::pair<QString, int>> keys;
    // Without a file the map is empty, and the command line and the defaults decide.
    if (!QFileInfo::exists(file))
        return keys;
    const QString text = QString::fromUtf8(ReadSmallFile(file, kMaxStartFileBytes, Links::Refuse));
    bool inMqtt = false;
    int number = 0;
    for (QString line : text.split('\n')) {
        ++number;
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#') || line.startsWith(';'))
            continue;
        if (line.startsWith('[')) {
            inMqtt = line.compare(QStringLiteral("[mqtt]"), Qt::CaseInsensitive) == 0;
            continue;
        }
        if (!inMqtt)
            continue;
        const qsizetype eq = line.indexOf('=');
        // Refuses a line with no '=' (-1) and one with an empty key (0). Only the first '='
        // splits, so a value may hold more of them.
        if (eq <= 0)
            Refuse(QStringLiteral("%1:%2: not 'key = value': %3").arg(file).arg(number).arg(line));
        // Keys are lowercased to match the names given to take. A key given twice keeps the later
        // value and its line number.
        keys[line.left(eq).trimmed().toLower()] = {line.mid(eq + 1).trimmed(), number};
    }
    return keys;
}

bool Flag(const QString& file, const QString& key, const std::pair<QString, int>& value) {
    const QString v = value.first.toLower();
    if (v == "true" || v == "yes" || v == "on" || v == "1")
        return true;
    if (v == "false" || v == "no" || v == "off" || v == "0")
        return false;
    Refuse(QStringLiteral("%1:%2: %3 takes true or false, not '%4'")
               .arg(file)
               .arg(value.second)
               .arg(key, value.first));
}

// The name becomes a level of the site's topics, where '/' would add a level and '+' or '#' would
// act as wildcards in a filter.
void CheckSite(const QString& site, const QString& from) {
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]*$"));
    if (!name.match(site).hasMatch())
        Refuse(QStringLiteral("%1: the site name '%2' must be letters, digits, '.', '-' or '_'")
                   .arg(from, site));
}

// As ssh does for keys: a secret others may read, or one that a link puts elsewhere, is not
// used. A missing file is left to the read, which names it.
void CheckPasswordFile(const QString& file, const QString& from) {
    struct stat st {};
    // lstat looks at the link itself; stat would follow it, and the test below could not see it.
    if (::lstat(QFile::encodeName(file).constData(), &st) != 0)
        return;
    if (S_ISLNK(st.st_mode))
        Refuse(QStringLiteral("%1: the password file %2 is a symbolic link; name the file itself")
                   .arg(from, file));
    // Mode 0640 leaves 040 under the mask and is refused; 0600 and 0400 leave 0.
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        Refuse(QStringLiteral("%1: the password file %2 is open to group or others (mode %3); "
                              "chmod 600 %2")
                   .arg(from, file)
                   .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0')));
}

} // namespace

void ApplyMqttUrl(const QString& text, MqttSettings& settings) {
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != "mqtt" && scheme != "mqtts") || url.host().isEmpty() ||
        (!url.path().isEmpty() && url.path() != "/") || url.hasQuery() || url.hasFragment())
        Refuse(QStringLiteral("'%1' is not an MQTT address: mqtt://host[:port] or "
                              "mqtts://host[:port]")
                   .arg(text));
    if (!url.password().isEmpty())
        Refuse(QStringLiteral("'%1': no password in the address; name a password_file in the "
                              "[mqtt] section of tarvik.conf")
                   .arg(url.toString(QUrl::RemovePassword)));
    settings.tls = scheme == "mqtts";
    settings.host = url.host();
    settings.port = url.port(settings.tls ? 8883 : 1883);
    if (!url.userName().isEmpty())
        settings.username = url.userName();
}

SiteSettings ReadSiteSettings(const QString& workDir, const SiteArguments& args) {
    const QDir dir(workDir);
    const QString file = dir.filePath(QStringLiteral("tarvik.conf"));
    auto keys = MqttSection(file);
    const auto take = [&keys](const char* key) -> std::optional<std::pair<QString, int>> {
        const auto it = keys.find(QLatin1String(key));
        if (it == keys.end())
            return std::nullopt;
        auto v = it->second;
        keys.erase(it);
        return v;
    };
    const auto where = [&file](int line) { return QStringLiteral("%1:%2").arg(file).arg(line); };
    // A relative path counts from the work directory, not from where the program was started; an
    // absent key gives an empty string.
    const auto path = [&dir](const std::optional<std::pair<QString, int>>& v) {
        return v ? QDir::cleanPath(dir.absoluteFilePath(v->first)) : QString();
    };

    SiteSettings s;
    // Taken even when the command line's address wins; left in the map, it would be refused as
    // unknown.
    const auto url = take("url");
    if (args.url)
        ApplyMqttUrl(*args.url, s.mqtt);
    else if (url)
        try {
            ApplyMqttUrl(url->first, s.mqtt);
        } catch (const SettingsError& e) {
            Refuse(where(url->second) + QStringLiteral(": ") + QString::fromUtf8(e.what()));
        }
    s.enabled = args.url || url;
    // Comes after the address, so this key replaces a user name given there.
    if (const auto user = take("username"))
        s.mqtt.username = user->first;
    if (const auto pw = take("password_file")) {
        const QString pwFile = path(pw);
        // Checked before the read, so that the content of a refused file is not loaded.
        CheckPasswordFile(pwFile, where(pw->second));
        const QByteArray bytes = ReadSmallFile(pwFile, kMaxStartFileBytes, Links::Refuse);
        s.mqtt.password = bytes.left(bytes.indexOf('\n')).trimmed();
    }
    s.mqtt.caFile = path(take("ca_file"));
    s.mqtt.certFile = path(take("cert_file"));
    s.mqtt.keyFile = path(take("key_file"));
    if (s.mqtt.certFile.isEmpty() != s.mqtt.keyFile.isEmpty())
        Refuse(file + QStringLiteral(": cert_file and key_file go together"));
    if (const auto commands = take("commands"))
        s.commands = Flag(file, QStringLiteral("commands"), *commands);
    // The command line can turn commands on but not off.
    s.commands = s.commands || args.commands;
    if (const auto id = take("client_id")) {
        if (id->first.isEmpty())
            Refuse(where(id->second) + QStringLiteral(": client_id must not be empty"));
        s.mqtt.clientId = id->first;
    }
    if (const auto expiry = take("session_expiry")) {
        bool ok = false;
        const int seconds = expiry->first.toInt(&ok);
        if (!ok || seconds < 0)
            Refuse(where(expiry->second) +
                   QStringLiteral(": session_expiry takes seconds (0 or more), not '%1'")
                       .arg(expiry->first));
        s.mqtt.sessionExpirySeconds = seconds;
    }
    if (const auto ha = take("ha_discovery"))
        s.haDiscovery = Flag(file, QStringLiteral("ha_discovery"), *ha);
    const auto site = take("site");
    if (args.site) {
        s.site = *args.site;
        CheckSite(s.site, QStringLiteral("--site"));
    } else if (site) {
        s.site = site->first;
        CheckSite(s.site, where(site->second));
    } else {
        // Only the part before the first dot is used: a host called gate.local gives gate.
        s.site = QSysInfo::machineHostName().section('.', 0, 0);
        CheckSite(s.site, QStringLiteral("the host name"));
    }
    // Must stay after the last take, or a known key would be refused. The key named is the first
    // in alphabetical order, not in the file.
    if (!keys.empty())
        Refuse(QStringLiteral("%1: unknown key '%2' in [mqtt]")
                   .arg(where(keys.begin()->second.second), keys.begin()->first));
    return s;
}
