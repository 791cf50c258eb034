#include "events/HistoryScan.h"

#include "data/Ansi.h"
#include "data/IoError.h"
#include "data/WorkFiles.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>

namespace {

constexpr qint64 kChunk = 1 << 20;

const std::array<char, 256>& FoldTable() {
    static const std::array<char, 256> table = [] {
        std::array<char, 256> t{};
        for (int b = 0; b < 256; ++b)
            t[b] = static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
        return t;
    }();
    return table;
}

std::string Fold(std::string_view bytes) {
    const auto& table = FoldTable();
    std::string out(bytes.size(), '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        out[i] = table[static_cast<unsigned char>(bytes[i])];
    return out;
}

// A text to look for in any case. Lines of plain ASCII, nearly all of them, are searched as
// bytes; others as the text they show (Windows-1252, or UTF-8 from another editor).
class Needle {
public:
    explicit Needle(const QString& text) : m_text(text) {
        for (QChar c : text)
            m_ascii = m_ascii && c.unicode() < 0x80;
        if (m_ascii)
            m_folded = Fold(text.toLatin1().toStdString());
    }
    bool any() const { return !m_text.isEmpty(); }
    bool in(std::string_view hay, std::string& scratch) const {
        bool ascii = true;
        for (char c : hay)
            ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        if (!ascii)
            return LogLineText(hay).contains(m_text, Qt::CaseInsensitive);
        if (!m_ascii)
            return false;
        scratch.assign(hay);
        const auto& table = FoldTable();
        for (char& c : scratch)
            c = table[static_cast<unsigned char>(c)];
        return scratch.find(m_folded) != std::string::npos;
    }

private:
    QString m_text;
    std::string m_folded;
    bool m_ascii = true;
};

std::uint32_t Offset(std::string_view part, std::string_view line) {
    return part.empty() ? 0 : static_cast<std::uint32_t>(part.data() - line.data());
}

} // namespace

struct THistoryScan::Impl {
    struct File {
        std::uint16_t serial;
        QString path;
    };

    HistoryQuery query;
    Needle holder;
    Needle text;
    std::map<int, std::vector<File>> days; // by yyyymmdd
    std::map<int, std::vector<File>>::const_iterator next;
    std::size_t done = 0;
    std::vector<char> buffer;
    std::string scratch;

    Impl(const QString& workDir, const HistoryQuery& q) : query(q), holder(q.holder), text(q.text) {
        const QDir logs(WorkFileName(workDir, QStringLiteral("Logs")));
        const QStringList folders =
            logs.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
        for (const QString& folder : folders) {
            const auto serial = SerialFromText(folder);
            if (!serial || folder.size() != 4)
                continue;
            if (!query.controllers.empty() &&
                std::find(query.controllers.begin(), query.controllers.end(), *serial) ==
                    query.controllers.end())
                continue;
            addFolder(QDir(logs.filePath(folder)), *serial);
        }
        next = days.begin();
    }

    void addFolder(const QDir& folder, std::uint16_t serial) {
        // Files and broken links alike: a name in the range that cannot be read is reported.
        const QStringList names =
            folder.entryList({QStringLiteral("*.log")}, QDir::Files | QDir::System, QDir::Name);
        for (const QString& name : names) {
            bool ok = name.size() == 12;
            for (int i = 0; ok && i < 8; ++i)
                ok = name[i].isDigit() && name[i].unicode() < 0x80;
            if (!ok)
                continue;
            const int date = name.left(8).toInt();
            // Event fields are not checked by the controller: hours run up to 31, minutes to 63.
            if (date * 1000000LL + 999999 < query.from || date * 1000000LL > query.to)
                continue;
            days[date].push_back({serial, folder.filePath(name)});
        }
    }

    void readFile(const File& file, int date, std::vector<HistoryRow>& out) {
        QFile f(file.path);
        if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            throw IoError(file.path, f.errorString());
        buffer.resize(static_cast<std::size_t>(kChunk));
        std::int64_t last = date * 1000000LL;
        std::size_t kept = 0; // bytes of an unfinished line at the front of the buffer
        for (;;) {
            const qint64 n = f.read(buffer.data() + kept, kChunk - static_cast<qint64>(kept));
            if (n < 0)
                throw IoError(file.path, f.errorString());
            const std::size_t size = kept + static_cast<std::size_t>(n);
            std::string_view data(buffer.data(), size);
            std::size_t start = 0;
            for (;;) {
                const std::size_t end = data.find('\n', start);
                if (end == std::string_view::npos)
                    break;
                line(data.substr(start, end - start), file.serial, last, out);
                start = end + 1;
            }
            kept = size - start;
            // A line longer than the buffer is taken in pieces rather than dropped.
            if (n == 0 || kept == static_cast<std::size_t>(kChunk)) {
                if (kept > 0)
                    line(data.substr(start), file.serial, last, out);
                kept = 0;
                if (n == 0)
                    break;
            }
            std::memmove(buffer.data(), buffer.data() + start, kept);
        }
    }

    void line(std::string_view bytes, std::uint16_t serial, std::int64_t& last,
              std::vector<HistoryRow>& out) {
        if (bytes.ends_with('\r'))
            bytes.remove_suffix(1);
        if (bytes.empty())
            return;
        // Most lines of a card search lack the card text: only their stamp is read.
        if (!query.card.empty() && bytes.find(query.card) == std::string_view::npos) {
            if (const auto when = LogLineStamp(bytes))
                last = *when;
            return;
        }
        const LogLine p = ParseLogLine(bytes);
        if (p.timed)
            last = p.when;
        if (last < query.from || last > query.to)
            return;
        if (query.kind && *query.kind != p.kind)
            return;
        if (!query.card.empty() && p.card != query.card)
            return;
        if (holder.any() && !holder.in(p.holder, scratch))
            return;
        if (text.any() && !text.in(bytes, scratch))
            return;
        HistoryRow& row = out.emplace_back();
        row.when = last;
        row.timed = p.timed;
        row.serial = serial;
        row.kind = p.kind;
        row.cardAt = Offset(p.card, bytes);
        row.cardSize = static_cast<std::uint32_t>(p.card.size());
        row.holderAt = Offset(p.holder, bytes);
        row.holderSize = static_cast<std::uint32_t>(p.holder.size());
        row.line.assign(bytes);
    }
};

THistoryScan::THistoryScan(const QString& workDir, const HistoryQuery& query)
    : m(std::make_unique<Impl>(workDir, query)) {}

THistoryScan::~THistoryScan() = default;

bool THistoryScan::NextDay(std::vector<HistoryRow>& out) {
    if (m->next == m->days.end())
        return false;
    const auto& [date, files] = *m->next;
    const std::size_t first = out.size();
    for (const Impl::File& file : files)
        m->readFile(file, date, out);
    std::stable_sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
                     [](const HistoryRow& a, const HistoryRow& b) { return a.when < b.when; });
    ++m->next;
    ++m->done;
    return true;
}

std::size_t THistoryScan::daysTotal() const {
    return m->days.size();
}

std::size_t THistoryScan::daysDone() const {
    return m->done;
}

std::size_t SearchHistory(const QString& workDir, const HistoryQuery& query,
                          const std::function<void(const HistoryRow&)>& sink) {
    THistoryScan scan(workDir, query);
    std::vector<HistoryRow> rows;
    std::size_t count = 0;
    while (scan.NextDay(rows)) {
        for (const HistoryRow& row : rows)
            sink(row);
        count += rows.size();
        rows.clear();
    }
    return count;
}
