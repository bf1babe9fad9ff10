// Links on POSIX: a path resolved part by part, each link judged in its
// folder before it is followed (core/Links.h).
#include "core/Links.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvor {

namespace {

    // As many links as the kernel follows in one path.
    constexpr int kMostLinks = 40;

    // Empty parts are dropped, so "/a//b/" gives "a" and "b", and a leading slash leaves no trace:
    // callers look at path[0] themselves. "." and ".." are kept for WalkLinks to act on.
    std::deque<std::string> PartsOf(const std::string& path)
    {
        std::deque<std::string> parts;
        std::size_t from = 0;
        while (from <= path.size()) {
            auto slash = path.find('/', from);
            if (slash == std::string::npos)
                slash = path.size();
            if (slash > from)
                parts.push_back(path.substr(from, slash - from));
            from = slash + 1;
        }
        return parts;
    }

    // Always an absolute path; no parts at all mean the root.
    std::string Join(const std::vector<std::string>& parts)
    {
        std::string path;
        for (const std::string& part : parts)
            path += "/" + part;
        return path.empty() ? "/" : path;
    }

    std::string CurrentFolder()
    {
        std::vector<char> buffer(PATH_MAX);
        for (;;) {
            if (::getcwd(buffer.data(), buffer.size()) != nullptr)
                return buffer.data();
            // ERANGE alone says that the buffer was too small, so only then is a doubled one
            // tried.
            if (errno != ERANGE)
                return {};
            buffer.resize(buffer.size() * 2);
        }
    }

    bool OwnOrRoot(uid_t owner)
    {
        return owner == 0 || owner == ::geteuid();
    }

    // Both halves are needed: mode 1777 counts, while 1755 (nobody else writes) and 0777 (not
    // sticky) do not.
    bool SharedSticky(const struct stat& folder)
    {
        return (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    }

    // Why the link (its lstat) in the folder (its stat) may not be followed.
    std::string LinkWhy(const std::string& link, const struct stat& st, const std::string& folderPath,
        const struct stat& folder, LinkRule rule)
    {
        const std::string whose = "ссылка " + link + " принадлежит пользователю " + UserName(st.st_uid);
        if (rule == LinkRule::Output) {
            // The folder owner's link passes only outside a shared sticky folder. A link of uid
            // 1001 in a root-owned folder of mode 1777 is refused, one in that user's own 0755
            // folder is followed.
            if (OwnOrRoot(st.st_uid) || (st.st_uid == folder.st_uid && !SharedSticky(folder)))
                return {};
            return whose + " в общей папке " + folderPath + ": по ней не пишем, удалите её (rm " + link + ")";
        }
        if (!TrustedOwner(st.st_uid, link))
            return link + " — ссылка, созданная другим пользователем (" + UserName(st.st_uid)
                + "): удалите её (rm " + link + ")";
        if (!TrustedOwner(folder.st_uid, folderPath))
            return "ссылка " + link + " лежит в папке " + folderPath + " пользователя "
                + UserName(folder.st_uid) + ": храните её в своей папке";
        // Whoever may write to a folder without the sticky bit can swap the link in it for
        // another, whoever owns the link. So 0775 is refused and 1777 passes.
        if ((folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (folder.st_mode & S_ISVTX) == 0)
            return "в папку " + folderPath + " со ссылкой " + link + " могут писать другие: chmod go-w "
                + folderPath;
        return {};
    }

} // namespace

std::optional<Engineer> EngineerAt(const std::string& path)
{
    if (::geteuid() != 0 || path.empty() || path[0] != '/')
        return std::nullopt;
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/')
        return std::nullopt;
    // HOME may itself lead through links. realpath allocates its answer, which is freed once
    // copied.
    char* real = ::realpath(home, nullptr);
    if (real == nullptr)
        return std::nullopt;
    const std::string folder = real;
    std::free(real);
    struct stat st { };
    if (folder == "/" || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid == 0)
        return std::nullopt;
    // The added slash keeps "/home/u2" from passing as a path under "/home/u"; rfind from position
    // 0 compares the start only.
    if (path != folder && path.rfind(folder + "/", 0) != 0)
        return std::nullopt;
    return Engineer { st.st_uid, st.st_gid };
}

bool TrustedOwner(unsigned owner, const std::string& path)
{
    if (owner == 0 || owner == ::geteuid())
        return true;
    // EngineerAt answers only when root runs, so for another user a foreign owner ends as not
    // trusted.
    const std::optional<Engineer> engineer = EngineerAt(path);
    return engineer && engineer->uid == owner;
}

std::string UserName(unsigned uid)
{
    const std::string number = "uid " + std::to_string(uid);
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    // An unknown uid is no error for getpwuid_r: it returns 0 and leaves found null. The name lies
    // in buffer, so it is copied before the return.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return std::string(found->pw_name) + " (" + number + ")";
    return number;
}

// done holds the parts already resolved, rest those still to be looked at; a link's own parts go
// to the front of rest and are judged in turn. With /a/l -> ../b, the path /a/l/f leaves done as
// "a" and rest as "..", "b", "f", which ends at /b/f.
LinkWalk WalkLinks(const std::string& path, LinkRule rule)
{
    LinkWalk walk;
    walk.target = path;
    std::deque<std::string> rest = PartsOf(path);
    std::vector<std::string> done;
    if (path.empty() || path[0] != '/') {
        for (const std::string& part : PartsOf(CurrentFolder()))
            done.push_back(part);
    }
    int links = 0;
    while (!rest.empty()) {
        const std::string part = rest.front();
        rest.pop_front();
        if (part == ".")
            continue;
        // Links before this part are already replaced in done, so dropping its last part gives the
        // real parent. At the root it stays there.
        if (part == "..") {
            if (!done.empty())
                done.pop_back();
            continue;
        }
        const std::string folderPath = Join(done);
        done.push_back(part);
        const std::string here = Join(done);
        struct stat st { };
        if (::lstat(here.c_str(), &st) != 0) {
            // Nothing there: what the rest of the path names does not exist
            // (the write says why, if it gets that far).
            for (const std::string& left : rest)
                done.push_back(left);
            if (walk.throughLink)
                walk.target = Join(done);
            walk.exists = false;
            return walk;
        }
        if (!S_ISLNK(st.st_mode))
            continue;
        struct stat folder { };
        if (::stat(folderPath.c_str(), &folder) != 0)
            folder = st;
        walk.refusal = LinkWhy(here, st, folderPath, folder, rule);
        // The refusal is tested first, so only links that may be followed are counted. The 41st
        // stops the walk, which also ends links that lead to each other.
        if (!walk.refusal.empty() || ++links > kMostLinks) {
            if (walk.refusal.empty())
                walk.refusal = here + ": " + "слишком много ссылок подряд";
            walk.throughLink = true;
            walk.target = here;
            return walk;
        }
        // The spare byte tells a whole target from a cut one: a read that fills the buffer is
        // refused below. Links under /proc may report size 0, hence PATH_MAX.
        std::vector<char> buffer(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        const ssize_t n = ::readlink(here.c_str(), buffer.data(), buffer.size());
        if (n < 0 || static_cast<std::size_t>(n) >= buffer.size()) {
            walk.refusal = here + ": ссылку не прочесть";
            walk.throughLink = true;
            walk.target = here;
            return walk;
        }
        // readlink writes no ending zero, so the length must be given.
        const std::string to(buffer.data(), static_cast<std::size_t>(n));
        walk.throughLink = true;
        // A relative target starts in the link's folder, so the link's name is taken off; an
        // absolute one starts again at the root.
        done.pop_back();
        if (!to.empty() && to[0] == '/')
            done.clear();
        std::deque<std::string> named = PartsOf(to);
        rest.insert(rest.begin(), named.begin(), named.end());
    }
    walk.exists = true;
    if (walk.throughLink)
        walk.target = Join(done);
    return walk;
}

std::string OutputLinkWhy(const std::string& path)
{
    const LinkWalk walk = WalkLinks(path, LinkRule::Output);
    if (!walk.refusal.empty())
        return walk.refusal;
    if (walk.throughLink && !walk.exists) {
        // The system's own links (/proc/self/fd/1 -> "pipe:[...]") name no
        // path, yet lead somewhere.
        struct stat st { };
        // stat lets the kernel follow the link itself, so it succeeds where the walk by name found
        // nothing.
        if (::stat(path.c_str(), &st) == 0)
            return {};
        return "ссылка " + path + " ведёт к несуществующему файлу " + walk.target
            + ": по ней файл не создаём, удалите её (rm " + path + ")";
    }
    return {};
}

} // namespace kelvor
