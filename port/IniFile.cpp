/*
 * Holds INI text in memory as ordered sections of ordered key/value pairs, and offers a lock that
 * guards a file between processes and between threads. Parse decodes the bytes and walks the
 * lines. It merges repeated sections and keeps the first line of a repeated key. Value and
 * SetValue look names up through Find without regard to case, and Serialize writes the sections
 * back as UTF-8 for Save. FileLock takes a process-wide timed mutex and then an flock, both
 * against one deadline.
 */
#include "port/IniFile.h"

#include <cerrno>
#include <thread>

#include <QFile>
#include <QStringDecoder>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "port/Ansi.h"
#include "port/AtomicFile.h"
#include "port/TimedMutex.h"

namespace port {

namespace {

// Trims, then drops one pair of enclosing double quotes: ` "a b" ` becomes `a b`, while a lone `"`
// (size 1) stays as it is.
QString Unquoted(QString value)
{
    value = value.trimmed();
    if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
        value = value.mid(1, value.size() - 2);
    return value;
}

QString OneLine(QStringView text)
{
    QString line = text.toString();
    line.replace(u'\r', u' ');
    line.replace(u'\n', u' ');
    return line;
}

// Decodes as UTF-8 first; only when that reports an error is the whole input decoded again by
// FromAnsi. A leading byte order mark is dropped after either decoding.
QString DecodeText(const QByteArray& bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8(bytes);
    if (utf8.hasError())
        text = FromAnsi(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text;
}

TimedMutex& ProcessLock()
{
    static TimedMutex lock;
    return lock;
}

// flock has no timed form: a lock held elsewhere is tried again this often until the deadline.
constexpr std::chrono::milliseconds kFlockRetry{10};

} // namespace

IniFile IniFile::Load(const QString& path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    return Parse(file.readAll());
}

IniFile IniFile::Parse(const QByteArray& bytes)
{
    IniFile ini;
    Section* current = nullptr;
    const QString text = DecodeText(bytes);
    // Splitting at '\n' alone leaves the '\r' of CRLF endings at the end of the line, where
    // trimmed() removes it.
    for (const QStringView rawLine : QStringTokenizer(text, u'\n')) {
        const QStringView line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(u';'))
            continue;
        if (line.startsWith(u'[')) {
            const qsizetype close = line.indexOf(u']');
            // Text after ']' is ignored; with no ']' the rest of the line is the name, so "[ a ]x"
            // and "[a" both give "a".
            const QString name = line.mid(1, close < 0 ? -1 : close - 1).trimmed().toString();
            // A section seen again, in any case, continues the earlier one rather than adding a
            // second.
            current = ini.Find(name);
            if (!current) {
                ini.m_sections.push_back(Section{name, {}});
                current = &ini.m_sections.back();
            }
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        // Key lines before any section header are skipped, as are lines without '=' and lines that
        // start with it (an empty key).
        if (!current || equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed().toString();
        bool found = false;
        for (auto& [name, value] : current->values) {
            if (name.compare(key, Qt::CaseInsensitive) == 0) {
                found = true; // the first line of a key wins, as Windows reads it
                break;
            }
        }
        if (!found)
            current->values.emplace_back(key, Unquoted(line.mid(equals + 1).toString()));
    }
    return ini;
}

QStringList IniFile::Sections() const
{
    QStringList names;
    for (const Section& section : m_sections)
        names << section.name;
    return names;
}

IniFile::Section* IniFile::Find(QStringView section)
{
    for (Section& s : m_sections)
        if (s.name.compare(section, Qt::CaseInsensitive) == 0)
            return &s;
    return nullptr;
}

const IniFile::Section* IniFile::Find(QStringView section) const
{
    return const_cast<IniFile*>(this)->Find(section);
}

std::optional<QString> IniFile::Value(QStringView section, QStringView key) const
{
    if (const Section* s = Find(section))
        for (const auto& [name, value] : s->values)
            if (name.compare(key, Qt::CaseInsensitive) == 0)
                return value;
    return std::nullopt;
}

void IniFile::SetValue(QStringView section, QStringView key, QStringView value)
{
    Section* s = Find(section);
    if (!s) {
        m_sections.push_back(Section{OneLine(section), {}});
        s = &m_sections.back();
    }
    // An existing key keeps its spelling and position; only its value is replaced.
    for (auto& [name, old] : s->values) {
        if (name.compare(key, Qt::CaseInsensitive) == 0) {
            old = OneLine(value);
            return;
        }
    }
    s->values.emplace_back(OneLine(key), OneLine(value));
}

QByteArray IniFile::Serialize() const
{
    QString text;
    for (const Section& section : m_sections) {
        text += u'[' + section.name + QStringLiteral("]\n");
        for (const auto& [name, value] : section.values)
            text += name + u'=' + value + u'\n';
    }
    return text.toUtf8();
}

std::uint32_t IniFile::Save(const QString& path) const
{
    return WriteFileAtomic(path, Serialize());
}

FileLock::FileLock(const QString& lockPath, std::chrono::milliseconds timeout)
{
    // One deadline covers both waits: with a 100 ms timeout, 80 ms spent on the process mutex
    // leaves 20 ms for the flock.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (!ProcessLock().try_lock_until(deadline)) {
        m_timedOut = true;
        return;
    }
    m_holdsProcessLock = true;
    // The file is created with mode 0600 when missing; when open fails, the process mutex is still
    // held for the object's life.
    m_fd = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0)
        return;
    // LOCK_NB makes each try return at once, with EWOULDBLOCK while another holder has the file;
    // the loop sleeps kFlockRetry between tries.
    while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            return; // a file system without locks: the threads of this process are still serialised
        if (std::chrono::steady_clock::now() >= deadline) {
            ::close(m_fd);
            m_fd = -1;
            ProcessLock().unlock();
            m_holdsProcessLock = false;
            m_timedOut = true;
            return;
        }
        std::this_thread::sleep_for(kFlockRetry);
    }
}

FileLock::~FileLock()
{
    if (m_fd >= 0)
        ::close(m_fd); // releases the flock
    if (m_holdsProcessLock)
        ProcessLock().unlock();
}

} // namespace port
