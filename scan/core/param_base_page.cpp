/*
 * Answers both the read and the write of the base configuration page with FlashFailed and the same
 * explanation, without touching the port or the data passed in.
 */
#include "param_base_page.h"

namespace cloudwend {

BasePageResult readBasePage(ParamPort&)
{
    BasePageResult r;
    r.failure = ParamFailure::FlashFailed;
    r.detail = QStringLiteral("the base configuration page needs the flash engine, which this build lacks");
    return r;
}

BasePageResult writeBasePage(ParamPort&, const std::vector<uint8_t>&, const QString&)
{
    BasePageResult r;
    r.failure = ParamFailure::FlashFailed;
    r.detail = QStringLiteral("the base configuration page needs the flash engine, which this build lacks");
    return r;
}

}  // namespace cloudwend
