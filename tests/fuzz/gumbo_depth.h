// The deepest nesting of elements below a root in gumbo's tree, walked
// without recursion: the fuzz programs compare it with the pre-scan's count.
#pragma once

#include <gumbo.h>

#include <algorithm>
#include <vector>

inline int GumboDepth(const GumboNode* root) {
    struct Frame {
        const GumboNode* node;
        int depth;
    };
    std::vector<Frame> stack{{root, 0}};
    int deepest = 0;
    while (!stack.empty()) {
        const Frame frame = stack.back();
        stack.pop_back();
        if (frame.node->type != GUMBO_NODE_ELEMENT && frame.node->type != GUMBO_NODE_TEMPLATE)
            continue;
        deepest = std::max(deepest, frame.depth);
        const GumboVector& children = frame.node->v.element.children;
        for (unsigned i = 0; i < children.length; ++i)
            stack.push_back({static_cast<const GumboNode*>(children.data[i]), frame.depth + 1});
    }
    return deepest;
}
