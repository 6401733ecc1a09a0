/*
 * Gives the root class its defaults: no factory, so CreateObject returns null, empty hooks, and a
 * dump naming the class that GetRuntimeClass reports.
 */
#include "platform/archive/object.h"

#include <cstdio>

namespace archive {

const RuntimeClass Object::classObject = {"Object", -1, nullptr};

const RuntimeClass* Object::GetRuntimeClass() const {
    return &classObject;
}

void Object::Serialize(Archive&) {}

void Object::AssertValid() const {}

void Object::Dump() const {
    std::fprintf(stderr, "a %s at %p\n", GetRuntimeClass()->className,
                 static_cast<const void*>(this));
}

}  // namespace archive
