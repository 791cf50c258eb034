#include "support/SimProcess.h"

#include "link/TurnaroundLine.h"

#include <QDeadlineTimer>

#include <csignal>
#include <sys/prctl.h>

SimProcess::SimProcess(const QStringList& args, int timeoutMs) : m_timeoutMs(timeoutMs) {
    // Its errors show in the test log.
    m_proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A test that dies without its destructors must not leave the simulator behind.
    m_proc.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // The line is as strict as the program's default turnaround: a frame sent too soon after
    // an answer is lost, so every run shows the program keeps it.
    QStringList all = args;
    if (!all.contains(QStringLiteral("--turnaround")))
        all << QStringLiteral("--turnaround")
            << QString::number(static_cast<double>(TTurnaroundLine::kDefaultTurnaround.count()) /
                               1000);
    m_proc.start(QStringLiteral(TARVIK_SIM_PATH), all);
    if (m_proc.waitForStarted(m_timeoutMs))
        m_device = readLine();
}

SimProcess::~SimProcess() {
    stop();
}

void SimProcess::stop() {
    if (m_proc.state() == QProcess::NotRunning)
        return;
    m_proc.terminate();
    if (!m_proc.waitForFinished(m_timeoutMs)) {
        m_proc.kill();
        m_proc.waitForFinished(m_timeoutMs);
    }
}

QString SimProcess::readLine() {
    QDeadlineTimer deadline(m_timeoutMs);
    while (!m_proc.canReadLine()) {
        if (m_proc.state() != QProcess::Running || deadline.hasExpired())
            return {};
        m_proc.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
    }
    return QString::fromUtf8(m_proc.readLine()).trimmed();
}

QString SimProcess::command(const QString& line) {
    m_proc.write((line + '\n').toUtf8());
    return readLine();
}

QStringList SimProcess::query(const QString& line) {
    m_proc.write((line + '\n').toUtf8());
    QStringList lines;
    for (QString l = readLine(); !l.isEmpty() && l != QLatin1String("end"); l = readLine())
        lines << l;
    return lines;
}

SimDump SimProcess::dump(const QString& serial) {
    SimDump d;
    d.lines = query(QStringLiteral("dump ") + serial);
    if (d.lines.isEmpty() || !d.lines.first().startsWith(QLatin1String("controller ")))
        return d;
    d.ok = true;
    const std::map<QString, int*> ints = {
        {"bus", &d.bus},   {"dut", &d.dut},         {"dot", &d.dot},        {"at", &d.at},
        {"ics", &d.ics},   {"options", &d.options}, {"in", &d.in},          {"out", &d.out},
        {"lost", &d.lost}, {"reloads", &d.reloads}, {"weekday", &d.weekday}};
    for (const QString& field : d.lines.first().split(' ', Qt::SkipEmptyParts)) {
        const qsizetype eq = field.indexOf('=');
        if (eq < 0)
            continue;
        const QString key = field.left(eq);
        const QString value = field.mid(eq + 1);
        if (key == QLatin1String("clock"))
            d.clock = value;
        else if (const auto it = ints.find(key); it != ints.end())
            *it->second = value.toInt(nullptr, 0);
    }
    for (qsizetype i = 1; i < d.lines.size(); ++i) {
        const QStringList w = d.lines[i].split(' ', Qt::SkipEmptyParts);
        if (w.size() == 3 && w[0] == QLatin1String("card"))
            d.cards[w[1].toInt()] = w[2].toUInt(nullptr, 0);
    }
    return d;
}

std::multiset<std::uint32_t> HeldCards(SimProcess& sim, const QString& serial) {
    std::multiset<std::uint32_t> cards;
    for (const auto& [position, card] : sim.dump(serial).cards)
        if ((card & 1u) != 0)
            cards.insert(card);
    return cards;
}
