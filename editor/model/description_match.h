#pragma once
// Whether two description trees hold the same thing: tag, content, every attribute and every
// child, in order. A merge uses it to keep one copy of an element, the canvas to see whether
// what a page build reported on has changed.
class EDescription;

bool SameDescription(const EDescription& a, const EDescription& b);
