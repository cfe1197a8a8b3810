#pragma once
// The interface language for the texts a service procedure hands its port (log lines,
// status, questions, messages): looked up in the translation catalogue under the context
// "ServiceProcedure". The procedures keep their Chinese source texts; many lines are a fixed
// text with a value after it ("连接雷达失败: <channel error>", "待机电压:5012mv"), so a text
// that is not in the catalogue as a whole is looked up as its fixed head (up to the first
// colon) with the rest carried over unchanged. Texts not in the catalogue come back as they
// are. Any thread.
#include <QString>

namespace cloudwend {

QString serviceText(const QString& text);

}  // namespace cloudwend
