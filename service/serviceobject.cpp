/*
 * Defines the hosted object's destructor out of line, anchoring its vtable here.
 */
#include "serviceobject.h"

namespace kestravon {

ServiceObject::~ServiceObject() = default;

} // namespace kestravon
