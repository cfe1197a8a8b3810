#pragma once
// One Fusion style for every dialog that sets its own style, owned by the application: a
// widget does not own the style it is given, so a style per dialog would never be freed.
class QStyle;

QStyle* sharedFusionStyle();
