<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>SettingsDialog</name>
    <message>
        <source>附加功能</source>
        <translation>Additional options</translation>
    </message>
    <message>
        <source>模组配置</source>
        <translation>Mudule</translation>
    </message>
    <message>
        <source>底座配置</source>
        <translation>Base</translation>
    </message>
    <message>
        <source>电压检测</source>
        <translation>Testing</translation>
    </message>
    <message>
        <source>固件升级</source>
        <translation>Firmware</translation>
    </message>
    <message>
        <source> 系统更新</source>
        <translation> Update</translation>
    </message>
    <message>
        <source>执行</source>
        <translation>Execute</translation>
    </message>
    <message>
        <source>更新</source>
        <translation>Update</translation>
    </message>
    <message>
        <source>顺时针角度修正值 </source>
        <translation>CWANGLECORR</translation>
    </message>
    <message>
        <source>逆时针角度修正值</source>
        <translation>CCWANGLECORR</translation>
    </message>
    <message>
        <source>远端偏移量</source>
        <translation>Offset_PositionToDisatance</translation>
    </message>
    <message>
        <source>距离修正值</source>
        <translation>CentroidCorrect</translation>
    </message>
    <message>
        <source>采样频率</source>
        <translation>SampleRate</translation>
    </message>
    <message>
        <source>雷达老化</source>
        <translation>Ageing</translation>
    </message>
    <message>
        <source>抗强光干扰</source>
        <translation>Flag_SN_Deal</translation>
    </message>
    <message>
        <source>上电阈值调整</source>
        <translation>PwrOnUpThresholdAdj</translation>
    </message>
    <message>
        <source>数据协议版本</source>
        <translation>ProtocolVersion</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>Baudrate</translation>
    </message>
    <message>
        <source>抗镜面干扰</source>
        <translation>Flag_GN_Deal</translation>
    </message>
    <message>
        <source> 距离对角度修正标志</source>
        <translation>DistanceForAngle</translation>
    </message>
    <message>
        <source>通讯阈值(153600)</source>
        <translation>ComTheshlod(153600)</translation>
    </message>
    <message>
        <source>通讯阈值(230400)</source>
        <translation>ComThreshold(230400)</translation>
    </message>
    <message>
        <source>通讯阈值(115200)</source>
        <translation>ComThreshold(115200)</translation>
    </message>
    <message>
        <source>采样触发阈值</source>
        <translation>SRThreshold</translation>
    </message>
    <message>
        <source>下行通讯阈值</source>
        <translation>ComThreshold</translation>
    </message>
    <message>
        <source>老化次数</source>
        <translation>Ageing Times</translation>
    </message>
    <message>
        <source> 老化时间</source>
        <translation> AgeingTime</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>打开</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>开启</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>自动调速开关</source>
        <translation>AutoSPD</translation>
    </message>
    <message>
        <source> 升级下行PWM阈值</source>
        <translation>UpgradePWMTHR</translation>
    </message>
    <message>
        <source>序列号</source>
        <translation>SerialNumber</translation>
    </message>
    <message>
        <source>低功耗开关</source>
        <translation>LowPWR</translation>
    </message>
    <message>
        <source>工作下行PWM阈值</source>
        <translation>WorkPWRTHR</translation>
    </message>
    <message>
        <source>电机默认旋转方向</source>
        <translation>MotorDIR</translation>
    </message>
    <message>
        <source>顺时针</source>
        <translation>Clockwise</translation>
    </message>
    <message>
        <source>逆时针</source>
        <translation>Counterclockwise</translation>
    </message>
    <message>
        <source> 工作AD阈值</source>
        <translation>WorkADThr</translation>
    </message>
    <message>
        <source>默认采样频率</source>
        <translation>SampleRate</translation>
    </message>
    <message>
        <source>升级AD阈值</source>
        <translation>UpgradeADTHR</translation>
    </message>
    <message>
        <source>心跳功能</source>
        <translation>HeartBeat</translation>
    </message>
    <message>
        <source>电机启动脉宽</source>
        <translation>MotorPUL</translation>
    </message>
    <message>
        <source>默认PWM转速</source>
        <translation>DefaultPWM</translation>
    </message>
    <message>
        <source>电机启动AD值</source>
        <translation>MotorAD</translation>
    </message>
    <message>
        <source>连接雷达失败</source>
        <translation>Failed to connect lidar</translation>
    </message>
    <message>
        <source>当前非配置模式,请重新插拔设备</source>
        <translation>The current non-configuration mode,please re-plug the device</translation>
    </message>
    <message>
        <source>当前雷达型号不支持</source>
        <translation>Current lidar dose not support</translation>
    </message>
    <message>
        <source>请重新插拔设备</source>
        <translation>Please re-plug the device</translation>
    </message>
    <message>
        <source>请设置正确后再更新</source>
        <translation>Please set it correctly before updating</translation>
    </message>
    <message>
        <source>序列号选项是无效值, 请设置正确后再更新</source>
        <translation>The serial number option is an invalid value, please correct it before updating</translation>
    </message>
    <message>
        <source>%1选项是无效值, 请设置正确后再更新</source>
        <translation>%1 option is an invalid value, please correct it before updating</translation>
    </message>
    <message>
        <source>保存配置成功</source>
        <translation>Save configuration successfully</translation>
    </message>
    <message>
        <source>保存配置失败</source>
        <translation>Failed to save configuration</translation>
    </message>
    <message>
        <source>连接雷达失败, 请检查雷达连接, 是否继续?</source>
        <translation>Failed to connect lidar, please check lidar,continue?</translation>
    </message>
    <message>
        <source>校验失败,重新上电雷达, 是否继续?</source>
        <translation>Failed to verify,please re-power lidar,continue?</translation>
    </message>
    <message>
        <source>正在校验中.....</source>
        <translation>Being verified.....</translation>
    </message>
    <message>
        <source>校验完成.....</source>
        <translation>Successful test</translation>
    </message>
    <message>
        <source>当前版本不支持</source>
        <translation>not available in this version</translation>
    </message>
    <message>
        <source>采集未停止, 请断开雷达后重试</source>
        <translation>The acquisition did not stop, please disconnect the lidar and try again</translation>
    </message>
    <message>
        <source>原始数据记录已打开</source>
        <translation>Raw data recording on</translation>
    </message>
    <message>
        <source>原始数据记录打开失败</source>
        <translation>Raw data recording could not be opened</translation>
    </message>
    <message>
        <source>原始数据记录已关闭</source>
        <translation>Raw data recording off</translation>
    </message>
    <message>
        <source>型号</source>
        <translation>Model</translation>
    </message>
    <message>
        <source>版本</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>离线升级</source>
        <translation>Offline</translation>
    </message>
    <message>
        <source>在线升级</source>
        <translation>Online</translation>
    </message>
    <message>
        <source>获取版本</source>
        <translation>Get versions</translation>
    </message>
    <message>
        <source>升级模组</source>
        <translation>Module</translation>
    </message>
    <message>
        <source>升级底座</source>
        <translation>Base</translation>
    </message>
    <message>
        <source>检测更新</source>
        <translation>Check for updates</translation>
    </message>
    <message>
        <source>代理</source>
        <translation>Proxy</translation>
    </message>
    <message>
        <source>use custom proxy sttings</source>
        <translation>use custom proxy sttings</translation>
    </message>
    <message>
        <source>no proxy</source>
        <translation>no proxy</translation>
    </message>
    <message>
        <source>use system proxy settings</source>
        <translation>use system proxy settings</translation>
    </message>
    <message>
        <source>proxy ip address</source>
        <translation>proxy ip address</translation>
    </message>
    <message>
        <source>proxy port</source>
        <translation>proxy port</translation>
    </message>
    <message>
        <source>proxy user name</source>
        <translation>proxy user name</translation>
    </message>
    <message>
        <source>proxy password</source>
        <translation>proxy password</translation>
    </message>
    <message>
        <source>读取模组参数失败</source>
        <translation>Failed to read the module parameters</translation>
    </message>
    <message>
        <source>模组参数写入失败</source>
        <translation>Failed to write the module parameters</translation>
    </message>
    <message>
        <source>模组参数写入成功</source>
        <translation>Module parameters written</translation>
    </message>
    <message>
        <source>读取底座配置成功</source>
        <translation>Base configuration read</translation>
    </message>
    <message>
        <source>读取底座配置失败</source>
        <translation>Failed to read the base configuration</translation>
    </message>
    <message>
        <source>待机电压</source>
        <translation>StandbyVoltage</translation>
    </message>
    <message>
        <source> 最大负载电压</source>
        <translation> Max load voltage</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>电压检测已停止</source>
        <translation>Voltage test stopped</translation>
    </message>
    <message>
        <source>电压检测未完成: %1</source>
        <translation>Voltage test not completed: %1</translation>
    </message>
    <message>
        <source>网络雷达不支持此操作: %1</source>
        <translation>Not available for a network lidar: %1</translation>
    </message>
    <message>
        <source>升级固件</source>
        <translation>Upgrade firmware</translation>
    </message>
    <message>
        <source>在线升级: 当前版本不支持, 请选择离线升级固件</source>
        <translation>Online upgrade: not available in this version; please choose a firmware file (offline)</translation>
    </message>
    <message>
        <source>请选择离线升级固件</source>
        <translation>Please select to upgrade firmware offline</translation>
    </message>
    <message>
        <source>无法打开升级日志: %1</source>
        <translation>Cannot open the upgrade log: %1</translation>
    </message>
    <message>
        <source>无法创建升级目录</source>
        <translation>Cannot create the upgrade folder</translation>
    </message>
    <message>
        <source>底座已升级</source>
        <translation>base flashed</translation>
    </message>
    <message>
        <source>底座已是此固件</source>
        <translation>base already holds this firmware</translation>
    </message>
    <message>
        <source>模组已升级</source>
        <translation>module flashed</translation>
    </message>
    <message>
        <source>已请求停止: 升级将在下一个安全点停止 (擦除开始之前, 或两块板之间)</source>
        <translation>Stop requested: the upgrade stops at the next safe point (before an erase starts, or between the boards)</translation>
    </message>
    <message>
        <source>升级已停止</source>
        <translation>Upgrade stopped</translation>
    </message>
    <message>
        <source>升级已停止: %1</source>
        <translation>Upgrade stopped: %1</translation>
    </message>
    <message>
        <source>已在安全点停止: %1</source>
        <translation>Stopped at a safe point: %1</translation>
    </message>
    <message>
        <source>已升级: %1</source>
        <translation>upgraded: %1</translation>
    </message>
    <message>
        <source>模组未改写</source>
        <translation>module not written</translation>
    </message>
    <message>
        <source>底座未改写</source>
        <translation>base not written</translation>
    </message>
    <message>
        <source>雷达在运行并扫描</source>
        <translation>the lidar runs and scans</translation>
    </message>
    <message>
        <source>雷达没有恢复扫描, 请重新给雷达断电上电</source>
        <translation>the lidar did not resume scanning: power the lidar off and on</translation>
    </message>
    <message>
        <source>升级完成, 雷达已校验</source>
        <translation>Upgrade completed, lidar verified</translation>
    </message>
    <message>
        <source>升级未开始: %1</source>
        <translation>Upgrade not started: %1</translation>
    </message>
    <message>
        <source>升级未完成: %1</source>
        <translation>Upgrade not completed: %1</translation>
    </message>
    <message>
        <source>请重新给雷达断电上电， 然后再继续操作</source>
        <translation>Please power the lidar off and on again, then continue</translation>
    </message>
    <message>
        <source>升级雷达失败</source>
        <translation>Failed to upgrade lidar</translation>
    </message>
    <message>
        <source>升级雷达成功</source>
        <translation>lidar upgrade successful</translation>
    </message>
    <message>
        <source>升级过程中， 如果没有提示断电， 请勿断电</source>
        <translation>During the upgrade, if there is no power off, do not power off</translation>
    </message>
    <message>
        <source>固件错误, 请检查固件</source>
        <translation>Firmware error, please check the firmware</translation>
    </message>
    <message>
        <source>初始化失败</source>
        <translation>Initialization failed</translation>
    </message>
    <message>
        <source>文件格式不正确</source>
        <translation>The file format is incorrect</translation>
    </message>
    <message>
        <source>固件错误</source>
        <translation>Firmware error</translation>
    </message>
    <message>
        <source>升级固件不匹配</source>
        <translation>The firmware does not match the parts to upgrade</translation>
    </message>
    <message>
        <source>升级固件缺失</source>
        <translation>Part of the firmware is missing</translation>
    </message>
    <message>
        <source>当前雷达端口不支持升级， 请换到另外一个端口后再升级</source>
        <translation>The current lidar port does not support upgrade,please change to another port and then upgrade</translation>
    </message>
    <message>
        <source>下载已取消</source>
        <translation>Download cancelled</translation>
    </message>
    <message>
        <source>获取版本: %1</source>
        <translation>Getting versions: %1</translation>
    </message>
    <message>
        <source>可用固件 %1 (%2): %3</source>
        <translation>Available firmware %1 (%2): %3</translation>
    </message>
    <message>
        <source>当前固件已是最新</source>
        <translation>The current firmware is already the latest version</translation>
    </message>
    <message>
        <source>请选择固件版本</source>
        <translation>Please choose a firmware version</translation>
    </message>
    <message>
        <source>下载固件 %1</source>
        <translation>Downloading firmware %1</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>固件已下载并校验: %1</source>
        <translation>Firmware downloaded and checked: %1</translation>
    </message>
    <message>
        <source>没有设置升级服务器: 请在“系统更新”页的“升级服务器”中填写地址</source>
        <translation>No update server is set: enter its address under &quot;Update server&quot; in the &quot;System update&quot; tab</translation>
    </message>
    <message>
        <source>没有设置固件密钥: 请在“系统更新”页的“固件密钥”中输入或导入</source>
        <translation>No package key is set: type or import it under &quot;Firmware key&quot; in the &quot;System update&quot; tab</translation>
    </message>
    <message>
        <source>导入密钥文件</source>
        <translation>Import key file</translation>
    </message>
    <message>
        <source>导入 PEM 文件</source>
        <translation>Import PEM file</translation>
    </message>
    <message>
        <source>升级服务器</source>
        <translation>Update server</translation>
    </message>
    <message>
        <source>服务器地址</source>
        <translation>Server address</translation>
    </message>
    <message>
        <source>签名公钥 (PEM)</source>
        <translation>Signature public key (PEM)</translation>
    </message>
    <message>
        <source>PEM 文件路径或 PEM 文本</source>
        <translation>PEM file path or PEM text</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>固件密钥</source>
        <translation>Firmware key</translation>
    </message>
    <message>
        <source>密钥 (32 位十六进制)</source>
        <translation>Key (32 hex digits)</translation>
    </message>
    <message>
        <source>IV (32 位十六进制)</source>
        <translation>IV (32 hex digits)</translation>
    </message>
    <message>
        <source>清除</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>保存密钥</source>
        <translation>Save key</translation>
    </message>
    <message>
        <source>密钥已设置</source>
        <translation>Key set</translation>
    </message>
    <message>
        <source>密钥未设置</source>
        <translation>No key set</translation>
    </message>
    <message>
        <source>密钥和 IV 各需 32 位十六进制数字</source>
        <translation>The key and the IV need 32 hexadecimal digits each</translation>
    </message>
    <message>
        <source>密钥保存失败: %1</source>
        <translation>The key could not be saved: %1</translation>
    </message>
    <message>
        <source>密钥文件无法使用: %1</source>
        <translation>The key file cannot be used: %1</translation>
    </message>
    <message>
        <source>密钥清除失败: %1</source>
        <translation>The key could not be cleared: %1</translation>
    </message>
    <message>
        <source>代理未保存: 请填写代理地址和 1 到 65535 之间的端口</source>
        <translation>Proxy not saved: enter the proxy address and a port from 1 to 65535</translation>
    </message>
    <message>
        <source>模组</source>
        <translation>Module</translation>
    </message>
    <message>
        <source>底座</source>
        <translation>Base</translation>
    </message>
    <message>
        <source>已校验: %1</source>
        <translation>Verified: %1</translation>
    </message>
    <message>
        <source>已锁定: 双击标签解锁</source>
        <translation>Locked: double-click the tab to unlock</translation>
    </message>
    <message>
        <source>写入参数需要先开启写入: 在固件路径框中输入维护口令并按回车 (见 README 的服务部分)</source>
        <translation>Writing needs the write switch first: type the maintenance word in the firmware path box and press Enter (see the README's service section)</translation>
    </message>
</context>
<context>
    <name>LoginForm</name>
    <message>
        <source>确认密码</source>
        <translation>Repeat password</translation>
    </message>
    <message>
        <source>密码不能为空</source>
        <translation>The password must not be empty</translation>
    </message>
    <message>
        <source>密码不能只由空格组成</source>
        <translation>The password must have a character that is not a space</translation>
    </message>
    <message>
        <source>两次输入的密码不一致</source>
        <translation>The two passwords differ</translation>
    </message>
    <message>
        <source>密码保存失败</source>
        <translation>Failed to save the password</translation>
    </message>
</context>
</TS>
