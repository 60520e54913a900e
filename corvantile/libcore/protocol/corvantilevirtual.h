// DRX_CorvantileVirtual: the command interface between clients and the server. The network
// proxy (DRX_CorvantileClient) and the server's per-connection agent implement it; a caller
// sees the same operations whichever it holds. The operations come from operations.h.
#pragma once

#include "libbase/drx_object.h"
#include "libcore/protocol/operations.h"

class DRX_CorvantileVirtual : public DRX_Object {
 public:
  // 1 in the server's agent (the object lives inside the server), 0 in the proxy.
  virtual int IsLocalInterface() { return 0; }

  // Every operation returns 1 on success and 0 on failure; after a 0 the caller uses none
  // of its outputs. A record passed in stays the caller's; a record handed out is the
  // caller's to destroy.
#define DRX_OP_DECLARE(name, access, ...) virtual DRX_OpSignature<__VA_ARGS__> name = 0;
  DRX_CORVANTILE_OPERATIONS(DRX_OP_DECLARE)
#undef DRX_OP_DECLARE
};

// One descriptor per operation: DRX_Op_GetCommandInfo::kName, ::kAccess, ::Args,
// ::Signature, ::kMember (the interface's member function).
#define DRX_OP_DESCRIBE(name, access, ...)                             \
  struct DRX_Op_##name {                                               \
    static constexpr const char* kName = #name;                        \
    static constexpr u32 kIndex = DRX_OP_##name;                       \
    static constexpr u32 kAccess = access;                             \
    using Args = DRX_OpArgs<__VA_ARGS__>;                              \
    using Signature = DRX_OpSignature<__VA_ARGS__>;                    \
    static constexpr auto kMember = &DRX_CorvantileVirtual::name;      \
  };
DRX_CORVANTILE_OPERATIONS(DRX_OP_DESCRIBE)
#undef DRX_OP_DESCRIBE

// Generic implementations of the whole interface. A link overrides one operation by
// forwarding its arguments to Base::RunOperation<Descriptor>(args...); the links are chained
// so that DRX_OpImplementation<Core> overrides all of them on top of Core, which derives
// from DRX_CorvantileVirtual and provides the template member RunOperation.
#define DRX_OP_LINK(name, access, ...)                                                          \
  template <class Sig, class Base>                                                              \
  struct DRX_OpLink_##name;                                                                     \
  template <class Base, class... P>                                                             \
  struct DRX_OpLink_##name<int(P...), Base> : Base {                                            \
    using Base::Base;                                                                           \
    int name(P... args) override { return this->template RunOperation<DRX_Op_##name>(args...); } \
  };
DRX_CORVANTILE_OPERATIONS(DRX_OP_LINK)
#undef DRX_OP_LINK

#define DRX_OP_CHAIN_OPEN(name, access, ...) DRX_OpLink_##name<DRX_Op_##name::Signature,
#define DRX_OP_CHAIN_CLOSE(name, access, ...) >
template <class Core>
using DRX_OpImplementation = DRX_CORVANTILE_OPERATIONS(DRX_OP_CHAIN_OPEN) Core DRX_CORVANTILE_OPERATIONS(DRX_OP_CHAIN_CLOSE);
#undef DRX_OP_CHAIN_OPEN
#undef DRX_OP_CHAIN_CLOSE
