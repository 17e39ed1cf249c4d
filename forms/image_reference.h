#pragma once
// Image references of style and item descriptions ("id" or "id:RECT(x, y, width, height)"),
// parsed and resolved by StyleResourceResolver.
#include "forms/style_resource_resolver.h"
