#pragma once
// Where a publisher plugs in charging. When a viewer has logged in on the
// licence page but holds no entitlement for the video (none, or an expired
// one), the page asks the hook before saying so. A hook that charges the
// viewer (a stored payment method, an account balance) and succeeds writes
// the grant itself with ILicenceDatabase::PutGrant and answers Granted; the
// page then reads the grant again and goes on to hand the player its code.
//
// The hook runs on the request's thread while the viewer waits, so it
// should answer within a few seconds; it must never see or keep the
// viewer's password, which the page has already checked.
//
// Pravoly ships no charging: CNoPaymentHook answers NotEntitled, and the
// page says that the viewer has no entitlement for this video.

#include <string>

#include "server/LicenceDatabase.h"

// What a hook decided.
enum class PaymentOutcome {
    NotEntitled,  // no grant was made; the page says why
    Granted,      // the hook wrote a grant; the page reads it again
};

class IPaymentHook {
public:
    virtual ~IPaymentHook() = default;
    // Called for a logged-in user without a valid grant for videoId
    // (expired says whether an expired one exists).
    [[nodiscard]] virtual PaymentOutcome OnMissingEntitlement(const std::string& user,
                                                              const std::string& videoId,
                                                              bool expired,
                                                              ILicenceDatabase& store) = 0;
};

// The hook of a server without charging.
class CNoPaymentHook final : public IPaymentHook {
public:
    PaymentOutcome OnMissingEntitlement(const std::string&, const std::string&, bool,
                                        ILicenceDatabase&) override {
        return PaymentOutcome::NotEntitled;
    }
};
