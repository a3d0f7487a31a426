#include "serviceobject.h"

#include "qel/application.h"

namespace kestravon {

ServiceObject::~ServiceObject() = default;

} // namespace kestravon
