#include "corvane/serviceoperations.h"

#include "qel/application.h"

namespace kestravon {

ServiceOperations::~ServiceOperations() = default;

} // namespace kestravon
