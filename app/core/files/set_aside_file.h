#pragma once

#include <QString>

namespace tavrix {

// Moves whatever is at `path` (a file, a link itself, a FIFO, a device node, a folder) to
// "<path>.damaged-<UTC time>", a name no later write uses, so that a store's next read and write
// neither block on it nor go through it, and nothing it held is deleted. Answers the new path, or
// empty when nothing could be moved. [any thread]
QString tavrixSetAside(const QString& path);

}  // namespace tavrix
