// Resource identifiers of the plug-in library (shared with its .rc file).
#pragma once

#define QUARVEL_BANNER 101
