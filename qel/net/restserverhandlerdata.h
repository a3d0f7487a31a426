#pragma once

#include "qel/object.h"

#include <map>
#include <string>

namespace qel {

class HttpServerRequest;
class HttpServerResponse;
class RestServer;

// The named parts of a matched path: the name between the braces, the path piece as received.
using RestNamedParts = std::map<std::string, std::string>;
// A member operation of the server (of RestServer or of a class derived from it).
using RestHandler = void (RestServer::*)(HttpServerRequest &request, RestNamedParts &parts,
                                         HttpServerResponse &response);

// One route: a method code (0: any), a path pattern with named parts such as "/{id}", and the
// handler.
class RestServerHandlerData : public Object
{
public:
    RestServerHandlerData();
    RestServerHandlerData(const RestServerHandlerData &other);
    RestServerHandlerData(int method, const char *uriPattern, RestHandler handler);
    RestServerHandlerData &operator=(const RestServerHandlerData &other);
    ~RestServerHandlerData() override;

    virtual RestServerHandlerData &copy(const RestServerHandlerData &other);

    std::string toString() const override;

    RestHandler handler = nullptr;
    int method = 0;
    std::string uriPattern;
};

} // namespace qel
