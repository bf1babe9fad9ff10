// Links on Windows: not looked at (core/Links.h).
#include "core/Links.h"

namespace kelvor {

// exists is set without asking the disk, so here it does not show that the file is there.
LinkWalk WalkLinks(const std::string& path, LinkRule)
{
    LinkWalk walk;
    walk.target = path;
    walk.exists = true;
    return walk;
}

std::optional<Engineer> EngineerAt(const std::string&)
{
    return std::nullopt;
}

// With no owners compared, both arguments are ignored.
bool TrustedOwner(unsigned, const std::string&)
{
    return true;
}

std::string UserName(unsigned uid)
{
    return "uid " + std::to_string(uid);
}

std::string OutputLinkWhy(const std::string&)
{
    return {};
}

} // namespace kelvor
