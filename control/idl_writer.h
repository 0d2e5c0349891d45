// The control's type library as IDL text, written from the member table: the
// Windows build compiles resources/VX410.idl (this text, kept in the tree)
// into the type library embedded in the module, and a test holds the two to
// each other.
#pragma once

#include <string>

// The .idl text of the library "VX410 ActiveX V1.0".
std::string VX410IdlText();

// One line per member of every type, in library order, in a form any type
// library reader can produce too: "TYPE MEMBER dispid kind result(param,...)".
std::string VX410MemberListing();
