// Parts of one matrix grouped by a key they must share (quorvant/matrix.h).

#include <algorithm>

#include "quorvant/matrix.h"

namespace quorvant {

// Groups the positions of equal keys in the order each key first appears, searching the groups
// found so far for each key: keys a, b, a give a {0, 2} and b {1}, with most 0.
KeyGroups group_keys(const std::vector<std::string>& keys) {
    KeyGroups out;
    for (std::size_t k = 0; k < keys.size(); ++k) {
        auto it = std::find_if(out.groups.begin(), out.groups.end(), [&](const auto& g) { return g.first == keys[k]; });
        if (it == out.groups.end()) out.groups.push_back({keys[k], {k}});
        else it->second.push_back(k);
    }
    if (out.groups.empty()) return out;
    std::size_t most = 0;
    for (std::size_t g = 1; g < out.groups.size(); ++g)
        if (out.groups[g].second.size() > out.groups[most].second.size()) most = g;
    std::size_t ties = 0;
    for (const auto& g : out.groups) ties += g.second.size() == out.groups[most].second.size() ? 1 : 0;
    // A tie for the largest group gives most the group count, which is no group's index: keys a, b
    // give most 2.
    out.most = ties > 1 ? out.groups.size() : most;
    return out;
}

}  // namespace quorvant
