#pragma once
// The pictures of the wizard pages, drawn by the program: a camera with its power adapter or its
// network cable and router, and the camera's indicator lights.

#include <QPixmap>

namespace qm {

enum class TIllustration { Welcome, PowerSupply, Cable, PowerLights, NetworkLights, Help };

QPixmap DrawIllustration(TIllustration what, QSize size);

} // namespace qm
