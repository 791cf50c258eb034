/*
 * Builds the settings of a site from the conf file and the command line, and refuses a value it
 * cannot use before anything runs on it. ReadSiteSettings reads the file once and goes through the
 * keys; most are checked where they are taken. Refusals go through Refuse as a SettingsError whose
 * text starts with the origin of the value, a line of the file or an option. Where the command
 * line names an address or a site, it wins over the file.
 */
#include "net/site/SiteSettings.h"

#include "data/ReadSmallFile.h"
#include "net/site/ConfFile.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUrl>

namespace {

// Never returns, which lets Flag end in a call to it without a value. The text is stored as UTF-8,
// and ReadSiteSettings decodes it as such when it adds a line number.
[[noreturn]] void Refuse(const QString& text) {
    throw SettingsError(text.toStdString());
}

// The sections and keys handed to the reader of the file, built at first use and shared
// afterwards. A key taken in ReadSiteSettings has to be listed here as well.
const ConfSchema& Schema() {
    static const ConfSchema schema{
        {QStringLiteral("mqtt"),
         {"url", "site", "username", "password_file", "ca_file", "cert_file", "key_file",
          "commands", "ha_discovery", "ha_names", "client_id", "session_expiry", "line"}},
        {QStringLiteral("journal"), {"events"}},
        {QStringLiteral("line"), {"turnaround_ms"}},
    };
    return schema;
}

// The working folder's tarvik.conf, or the file --config names, which must be there.
TConfFile ReadConf(const QString& workDir, const SiteArguments& args) {
    // The path is passed on as given; the default name is looked up in the working folder.
    if (args.config)
        return TConfFile::Read(*args.config, Schema(), true);
    return TConfFile::Read(QDir(workDir).filePath(QStringLiteral("tarvik.conf")), Schema(), false);
}

bool Flag(const TConfFile& conf, const QString& key, const ConfValue& value) {
    // Case does not matter, so "Yes" and "ON" pass. Other words, an empty value included, raise an
    // error instead of counting as false, so that a misspelt value does not quietly switch
    // something off.
    const QString v = value.text.toLower();
    if (v == "true" || v == "yes" || v == "on" || v == "1")
        return true;
    if (v == "false" || v == "no" || v == "off" || v == "0")
        return false;
    Refuse(QStringLiteral("%1: %2 takes true or false, not '%3'")
               .arg(conf.Where(value.line), key, value.text));
}

void CheckName(const QString& name, const QString& from, const char* what) {
    // One character at least, the first a letter or digit: "gate-2" passes, ".gate" and an empty
    // name do not. Shutting out '/', '+' and '#' keeps the name a single topic level without
    // wildcards.
    static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]*$"));
    // A level of every topic, the answers topics' bound included.
    if (name.size() > kMaxSiteName)
        Refuse(QStringLiteral("%1: the %2 name is longer than %3 characters")
                   .arg(from, QLatin1String(what))
                   .arg(kMaxSiteName));
    if (!form.match(name).hasMatch())
        Refuse(QStringLiteral("%1: the %2 name '%3' must be letters, digits, '.', '-' or '_'")
                   .arg(from, QLatin1String(what), name));
}

void CheckSite(const QString& site, const QString& from) {
    CheckName(site, from, "site");
}

// As ssh does for keys: a secret others may read, or one that a link puts elsewhere, is not
// used. A missing file is left to the read, which names it.
void CheckPasswordFile(const QString& file, const QString& from) {
    std::string why;
    // The reason in why completes the sentence of the message, after the file's name.
    if (!disk::IsPrivate(FilePath(file), why))
        Refuse(QStringLiteral("%1: the password file %2 %3")
                   .arg(from, file, QString::fromStdString(why)));
}

} // namespace

// The checks come before the first assignment, so a refused address leaves settings as they were.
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
    // A port in the address wins; the other two are the usual ones for MQTT with and without TLS.
    settings.port = url.port(settings.tls ? 8883 : 1883);
    // An address without a user leaves the name that settings already has.
    if (!url.userName().isEmpty())
        settings.username = url.userName();
}

SiteSettings ReadSiteSettings(const QString& workDir, const SiteArguments& args) {
    const QDir dir(workDir);
    const TConfFile conf = ReadConf(workDir, args);
    const QString file = conf.FileName();
    const auto take = [&conf](const char* key) {
        return conf.Value(QStringLiteral("mqtt"), QLatin1String(key));
    };
    const auto where = [&conf](int line) { return conf.Where(line); };
    // An absent key gives an empty path, which stands for "not set". A relative name is joined to
    // the working folder: certs/ca.pem under /srv/door becomes /srv/door/certs/ca.pem, while an
    // absolute one stays.
    const auto path = [&dir](const std::optional<ConfValue>& v) {
        return v ? QDir::cleanPath(dir.absoluteFilePath(v->text)) : QString();
    };

    SiteSettings s;
    const auto url = take("url");
    // With an address on the command line the file's url is not even parsed, so a bad one there
    // does no harm.
    if (args.url)
        ApplyMqttUrl(*args.url, s.mqtt);
    else if (url)
        try {
            ApplyMqttUrl(url->text, s.mqtt);
        } catch (const SettingsError& e) {
            // Raised again with the line in front, because ApplyMqttUrl does not know where its
            // text came from.
            Refuse(where(url->line) + QStringLiteral(": ") + QString::fromUtf8(e.what()));
        }
    // Without an address the remaining keys are still read and checked; the caller sees from this
    // flag that no broker was named.
    s.enabled = args.url || url;
    if (const auto user = take("username"))
        s.mqtt.username = user->text;
    if (const auto pw = take("password_file")) {
        const QString pwFile = path(pw);
        // Done before the read, while the key's line is at hand for the message.
        CheckPasswordFile(pwFile, where(pw->line));
        const QByteArray bytes = ReadSmallFile(pwFile, kMaxStartFileBytes, Links::Refuse);
        s.mqtt.password = bytes.left(bytes.indexOf('\n')).trimmed();
    }
    s.mqtt.caFile = path(take("ca_file"));
    s.mqtt.certFile = path(take("cert_file"));
    s.mqtt.keyFile = path(take("key_file"));
    // Both or neither: one empty path beside a set one is refused.
    if (s.mqtt.certFile.isEmpty() != s.mqtt.keyFile.isEmpty())
        Refuse(file + QStringLiteral(": cert_file and key_file go together"));
    if (const auto commands = take("commands"))
        s.commands = Flag(conf, QStringLiteral("commands"), *commands);
    // The option can switch commands on but not off: with "commands = false" in the file and the
    // option given, the result is true.
    s.commands = s.commands || args.commands;
    if (const auto id = take("client_id")) {
        if (id->text.isEmpty())
            Refuse(where(id->line) + QStringLiteral(": client_id must not be empty"));
        s.mqtt.clientId = id->text;
    }
    if (const auto expiry = take("session_expiry")) {
        bool ok = false;
        const int seconds = expiry->text.toInt(&ok);
        // toInt also fails on overflow, so 3000000000 is refused instead of wrapping round.
        if (!ok || seconds < 0)
            Refuse(where(expiry->line) +
                   QStringLiteral(": session_expiry takes seconds (0 or more), not '%1'")
                       .arg(expiry->text));
        s.mqtt.sessionExpirySeconds = seconds;
    }
    if (const auto ha = take("ha_discovery"))
        s.haDiscovery = Flag(conf, QStringLiteral("ha_discovery"), *ha);
    if (const auto names = take("ha_names"))
        s.haNames = Flag(conf, QStringLiteral("ha_names"), *names);
    const auto site = take("site");
    if (args.site) {
        s.site = *args.site;
        CheckSite(s.site, QStringLiteral("--site"));
    } else if (site) {
        s.site = site->text;
        CheckSite(s.site, where(site->line));
    } else {
        // The first label of the host name: "gate.lan" gives "gate". It has to pass the same
        // check, so a host name with other characters calls for a site to be named.
        s.site = QSysInfo::machineHostName().section('.', 0, 0);
        CheckSite(s.site, QStringLiteral("the host name"));
    }
    if (const auto line = take("line")) {
        // A line name is a topic level like the site's and follows the same rule.
        CheckName(line->text, where(line->line), "line");
        s.line = line->text;
    }
    if (const auto events = conf.Value(QStringLiteral("journal"), QStringLiteral("events")))
        s.journalEvents = Flag(conf, QStringLiteral("events"), *events);
    if (const auto t = conf.Value(QStringLiteral("line"), QStringLiteral("turnaround_ms"))) {
        bool ok = false;
        const double ms = t->text.toDouble(&ok);
        // Above a second every exchange would wait longer than a silent controller costs.
        if (!ok || !(ms >= 0 && ms <= 1000))
            Refuse(where(t->line) +
                   QStringLiteral(": turnaround_ms takes milliseconds (0 to 1000), not '%1'")
                       .arg(t->text));
        // Adding 0.5 before the cut rounds to the nearest microsecond: 2.5 ms gives 2500.5 and
        // ends as 2500.
        s.turnaround = std::chrono::microseconds(static_cast<std::int64_t>(ms * 1000 + 0.5));
    }
    return s;
}
