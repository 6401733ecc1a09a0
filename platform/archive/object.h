#pragma once

namespace archive {

class Archive;
class Object;

// Run-time description of a serialisable class: its name, its schema number and, for a class
// that supports dynamic creation, a factory.
struct RuntimeClass {
    const char* className;
    int schema;
    Object* (*create)();

    // A new object of the class, or null when the class cannot be created dynamically.
    Object* CreateObject() const { return create ? create() : nullptr; }
};

// Root of the serialisable classes.
class Object {
  public:
    virtual ~Object() = default;
    virtual const RuntimeClass* GetRuntimeClass() const;
    virtual void Serialize(Archive& ar);
    virtual void AssertValid() const;
    virtual void Dump() const;

    static const RuntimeClass classObject;
};

}  // namespace archive
