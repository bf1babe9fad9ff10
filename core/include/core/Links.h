// How Kelvor follows symbolic links, as the kernel's protected_symlinks
// would have it, but for every folder and with a rule for each use. A path
// is resolved part by part; every link met on the way is judged in the
// folder that holds it before it is followed. POSIX only: on Windows links
// are not looked at (the answers are the name itself and no refusal).
#pragma once

#include <optional>
#include <string>

namespace kelvor {

enum class LinkRule {
    // For a file Kelvor writes: a link is followed when it belongs to this
    // user or root, or to the owner of its folder where that folder is not
    // both sticky and writable by others (/tmp). A link of another user in a
    // shared sticky folder is exactly what protected_symlinks stops.
    Output,
    // For a file Kelvor trusts (settings, the COM map, the journal): every
    // link belongs to this user or root, in a folder that only its owner
    // (this user or root) may change, or that is sticky.
    Trust,
};

// Where a path leads.
struct LinkWalk {
    // The path with every link on the way replaced by what it names (absolute
    // when a link was met, else the path as given).
    std::string target;
    // Why a link on the way may not be followed, naming the link and its
    // owner; "" when every link may be.
    std::string refusal;
    // Whether a link was met on the way.
    bool throughLink = false;
    // Whether something exists at the target.
    bool exists = false;
};
LinkWalk WalkLinks(const std::string& path, LinkRule rule);

// The engineer root works for at a path: when root runs with the home
// folder of another user ($HOME, as sudo keeps it) and the absolute path is
// that folder or lies under it, the folder's owner and group. Nothing
// otherwise, and always nothing on Windows.
struct Engineer {
    unsigned uid = 0, gid = 0;
};
std::optional<Engineer> EngineerAt(const std::string& path);
// Whether what belongs to owner may be trusted at the path: this user's or
// root's, or, for root in an engineer's home, the engineer's.
bool TrustedOwner(unsigned owner, const std::string& path);

// The name of a user ("nobody (uid 65534)", or "uid 1001" for one unknown).
std::string UserName(unsigned uid);

// Why a file of Kelvor's output may not be written at the path under the
// Output rule: a link that may not be followed, or a link that leads to
// nothing (never created through). "" when it may be written.
std::string OutputLinkWhy(const std::string& path);

} // namespace kelvor
