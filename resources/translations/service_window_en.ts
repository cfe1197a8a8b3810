<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>ConnectionCause</name>
    <message>
        <source>%1 没有应答: 请检查雷达的电源、地址和端口</source>
        <translation>%1 does not answer: check the lidar&apos;s power, the address and the port</translation>
    </message>
    <message>
        <source>端口 %1 正被其他程序占用: %2. 请先关闭该程序, 然后再连接</source>
        <translation>The port %1 is in use by another program: %2. Close that program first, then connect again</translation>
    </message>
    <message>
        <source>雷达没有应答 (%1): 请检查电源和线缆, 以及所选的型号和波特率</source>
        <translation>The lidar does not answer (%1): check its power and cable, and the chosen model and baud rate</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>保存切换波特率</source>
        <translation>Save the baud rate switch</translation>
    </message>
    <message>
        <source>保存校准</source>
        <translation>Save calibration</translation>
    </message>
    <message>
        <source>保存波特率失败</source>
        <translation>Failed to save the baud rate</translation>
    </message>
    <message>
        <source>保存波特率成功, 当前波特率: %1</source>
        <translation>Baud rate saved, current baud rate: %1</translation>
    </message>
    <message>
        <source>保存角度校准失败！！</source>
        <translation>Failed to save the angle calibration!!</translation>
    </message>
    <message>
        <source>保存角度校准成功！！</source>
        <translation>Angle calibration saved!!</translation>
    </message>
    <message>
        <source>减小基线</source>
        <translation>Lower the baseline</translation>
    </message>
    <message>
        <source>切换波特率</source>
        <translation>Switch the baud rate</translation>
    </message>
    <message>
        <source>切换波特率失败</source>
        <translation>Failed to switch the baud rate</translation>
    </message>
    <message>
        <source>加锁校准</source>
        <translation>Lock calibration</translation>
    </message>
    <message>
        <source>增加基线</source>
        <translation>Raise the baseline</translation>
    </message>
    <message>
        <source>开启校准模式失败</source>
        <translation>Failed to enter calibration mode</translation>
    </message>
    <message>
        <source>当前矫正角度为零， 无需矫正</source>
        <translation>The correction angle is zero; nothing to correct</translation>
    </message>
    <message>
        <source>当前非矫正模式,请重新插拔设备</source>
        <translation>Not in calibration mode, please re-plug the device</translation>
    </message>
    <message>
        <source>是否确定要校准雷达零位(必需保证零位和墙面垂直)?</source>
        <translation>Calibrate the lidar's zero position now? (The zero direction must be perpendicular to the wall.)</translation>
    </message>
    <message>
        <source>校准角度</source>
        <translation>Calibration angle</translation>
    </message>
    <message>
        <source>正在校准%1零位(   %2   )度, 请稍等 ......</source>
        <translation>Calibrating the %1 zero position (   %2   ) degrees, please wait ......</translation>
    </message>
    <message>
        <source>顺时针</source>
        <translation>clockwise</translation>
    </message>
    <message>
        <source>逆时针</source>
        <translation>counterclockwise</translation>
    </message>
    <message>
        <source>正在调整阈值, 请稍等 ......</source>
        <translation>Adjusting the threshold, please wait ......</translation>
    </message>
    <message>
        <source>登录密码错误!!!</source>
        <translation>Wrong password!!!</translation>
    </message>
    <message>
        <source>角度(°):</source>
        <translation>Angle (°):</translation>
    </message>
    <message>
        <source>调整阈值失败</source>
        <translation>Failed to adjust the threshold</translation>
    </message>
    <message>
        <source>调整阈值失败()</source>
        <translation>Failed to adjust the threshold ()</translation>
    </message>
    <message>
        <source>调整阈值成功</source>
        <translation>Threshold adjusted</translation>
    </message>
    <message>
        <source>进入调整模式失败</source>
        <translation>Failed to enter the adjustment mode</translation>
    </message>
    <message>
        <source>重复多次(%1, %2)， 不能校准零位， 是否继续？</source>
        <translation>Tried several times (%1, %2) and the zero position could not be calibrated, continue?</translation>
    </message>
    <message>
        <source>更换雷达…</source>
        <translation>Change lidar…</translation>
    </message>
    <message>
        <source>更换雷达… (断开并重新打开启动对话框)</source>
        <translation>Change lidar… (disconnects and opens the start-up dialog again)</translation>
    </message>
    <message>
        <source>采集未停止, 请断开雷达后重试</source>
        <translation>The acquisition did not stop; disconnect the lidar and try again</translation>
    </message>
</context>
<context>
    <name>SelectUI</name>
    <message>
        <source>更换雷达…</source>
        <translation>Change lidar…</translation>
    </message>
</context>
<context>
    <name>ServiceProcedure</name>
    <message>
        <source>已在安全点停止升级</source>
        <translation>Upgrade stopped at a safe point</translation>
    </message>
    <message>
        <source>升级已停止</source>
        <translation>Upgrade stopped</translation>
    </message>
    <message>
        <source>..., 是否继续?</source>
        <translation>..., continue?</translation>
    </message>
    <message>
        <source>一级雷达升级失败</source>
        <translation>Module upgrade failed</translation>
    </message>
    <message>
        <source>二级雷达升级失败, 雷达升级失败</source>
        <translation>Base upgrade failed; the lidar upgrade failed</translation>
    </message>
    <message>
        <source>二级雷达升级失败， 请快速给雷达断电上电, 然后继续</source>
        <translation>Base upgrade failed; power the lidar off and on quickly, then continue</translation>
    </message>
    <message>
        <source>二级雷达升级完成!!!</source>
        <translation>Base upgrade done!!!</translation>
    </message>
    <message>
        <source>初始化中....</source>
        <translation>Initialising....</translation>
    </message>
    <message>
        <source>初始化二级雷达</source>
        <translation>Initialising the base</translation>
    </message>
    <message>
        <source>初始化二级雷达失败.开启重试....</source>
        <translation>Initialising the base failed. Retrying....</translation>
    </message>
    <message>
        <source>初始化失败</source>
        <translation>Initialisation failed</translation>
    </message>
    <message>
        <source>初始化雷达失败</source>
        <translation>Initialising the lidar failed</translation>
    </message>
    <message>
        <source>初始化雷达失败, 是否继续?</source>
        <translation>Initialising the lidar failed, continue?</translation>
    </message>
    <message>
        <source>初始化雷达失败.开启重试....</source>
        <translation>Initialising the lidar failed. Retrying....</translation>
    </message>
    <message>
        <source>初始化雷达成功</source>
        <translation>Lidar initialised</translation>
    </message>
    <message>
        <source>升级固件不匹配</source>
        <translation>The firmware does not match this lidar</translation>
    </message>
    <message>
        <source>升级固件缺失</source>
        <translation>Firmware file missing</translation>
    </message>
    <message>
        <source>升级过程中， 如果没有提示断电， 请勿断电</source>
        <translation>During the upgrade, do not cut the power unless you are told to</translation>
    </message>
    <message>
        <source>升级雷达失败</source>
        <translation>Lidar upgrade failed</translation>
    </message>
    <message>
        <source>升级雷达成功</source>
        <translation>Lidar upgraded successfully</translation>
    </message>
    <message>
        <source>固件不匹配</source>
        <translation>Firmware does not match</translation>
    </message>
    <message>
        <source>固件错误</source>
        <translation>Firmware error</translation>
    </message>
    <message>
        <source>固件错误, 请检查固件</source>
        <translation>Firmware error, please check the firmware</translation>
    </message>
    <message>
        <source>开启模式失败,请重新插拔设备</source>
        <translation>Could not switch the mode, please re-plug the device</translation>
    </message>
    <message>
        <source>开启负载电压检测.....</source>
        <translation>Starting the load voltage test.....</translation>
    </message>
    <message>
        <source>开始一级雷达升级, 正在切换到升级模式</source>
        <translation>Starting the module upgrade, switching to upgrade mode</translation>
    </message>
    <message>
        <source>开始二级雷达升级....</source>
        <translation>Starting the base upgrade....</translation>
    </message>
    <message>
        <source>开始升级</source>
        <translation>Starting the upgrade</translation>
    </message>
    <message>
        <source>开始更新固件</source>
        <translation>Starting the firmware update</translation>
    </message>
    <message>
        <source>开始负载电压检测......</source>
        <translation>Starting the voltage test......</translation>
    </message>
    <message>
        <source>当前雷达端口不支持升级， 请换到另外一个端口后再升级</source>
        <translation>This port does not support upgrades; use another port and upgrade again</translation>
    </message>
    <message>
        <source>待机电压</source>
        <translation>Standby voltage</translation>
    </message>
    <message>
        <source>待机电压检测完成</source>
        <translation>Standby voltage test done</translation>
    </message>
    <message>
        <source>打开固件失败</source>
        <translation>Could not open the firmware</translation>
    </message>
    <message>
        <source>文件格式不正确</source>
        <translation>The file format is not correct</translation>
    </message>
    <message>
        <source>校准偏移值</source>
        <translation>Calibration offset</translation>
    </message>
    <message>
        <source>校准偏移值:250mv</source>
        <translation>Calibration offset: 250 mV</translation>
    </message>
    <message>
        <source>校验固件失败</source>
        <translation>Firmware verification failed</translation>
    </message>
    <message>
        <source>校验失败</source>
        <translation>Verification failed</translation>
    </message>
    <message>
        <source>校验失败, 开启重试...</source>
        <translation>Verification failed, retrying...</translation>
    </message>
    <message>
        <source>校验失败,重新上电雷达, 是否继续?</source>
        <translation>Failed to verify, please re-power the lidar, continue?</translation>
    </message>
    <message>
        <source>校验成功</source>
        <translation>Verified</translation>
    </message>
    <message>
        <source>校验完成.....</source>
        <translation>Check done.....</translation>
    </message>
    <message>
        <source>检查配置成功</source>
        <translation>Configuration checked</translation>
    </message>
    <message>
        <source>检查配置连接异常, 开启重试...</source>
        <translation>Configuration check: connection problem, retrying...</translation>
    </message>
    <message>
        <source>正在切换到升级模式.....</source>
        <translation>Switching to upgrade mode.....</translation>
    </message>
    <message>
        <source>正在升级中......</source>
        <translation>Upgrading......</translation>
    </message>
    <message>
        <source>正在校验中.....</source>
        <translation>Verifying.....</translation>
    </message>
    <message>
        <source>正在获取配置.....</source>
        <translation>Reading the configuration.....</translation>
    </message>
    <message>
        <source>请重新插拔设备</source>
        <translation>Please re-plug the device</translation>
    </message>
    <message>
        <source>请重新给雷达断电上电， 然后再继续操作</source>
        <translation>Please power the lidar off and on again, then continue</translation>
    </message>
    <message>
        <source>负载比例</source>
        <translation>Load ratio</translation>
    </message>
    <message>
        <source>负载电压</source>
        <translation>Load voltage</translation>
    </message>
    <message>
        <source>负载电压检测完成,  正在退出.....</source>
        <translation>Load voltage test done, leaving.....</translation>
    </message>
    <message>
        <source>退出完成</source>
        <translation>Left the test mode</translation>
    </message>
    <message>
        <source>连接雷达失败</source>
        <translation>Failed to connect lidar</translation>
    </message>
    <message>
        <source>连接雷达失败, 请快速检查雷达连接, 然后继续</source>
        <translation>Failed to connect lidar; check the lidar's connection quickly, then continue</translation>
    </message>
    <message>
        <source>连接雷达失败, 请检查雷达连接, 是否继续?</source>
        <translation>Failed to connect lidar, please check the lidar, continue?</translation>
    </message>
    <message>
        <source>连接雷达失败,请检查雷达连接, 是否继续?</source>
        <translation>Failed to connect lidar, please check the lidar, continue?</translation>
    </message>
    <message>
        <source>雷达升级失败</source>
        <translation>Lidar upgrade failed</translation>
    </message>
    <message>
        <source>雷达升级失败， 请快速给雷达断电上电, 然后继续</source>
        <translation>Lidar upgrade failed; power the lidar off and on quickly, then continue</translation>
    </message>
    <message>
        <source>雷达升级失败， 请检查软件权限和目录, 需断电雷达后再尝试</source>
        <translation>Lidar upgrade failed; check the program's permissions and folders, power the lidar off and try again</translation>
    </message>
    <message>
        <source>雷达升级成功!!!</source>
        <translation>Lidar upgraded successfully!!!</translation>
    </message>
    <message>
        <source>雷达已经离线， 请迅速检测雷达</source>
        <translation>The lidar went offline, check it at once</translation>
    </message>
</context>
<context>
    <name>ScanExport</name>
    <message>
        <source>Excel(*.xlsx);;文本文件(*.txt)</source>
        <translation>Excel(*.xlsx);;Text files(*.txt)</translation>
    </message>
</context>
<context>
    <name>LoginForm</name>
    <message>
        <source>密码错误, 请重试 (Esc 取消)</source>
        <translation>Wrong password, try again (Esc cancels)</translation>
    </message>
    <message>
        <source>尚未设置密码: 在这里输入的密码将成为新的设置密码, 请输入两次。</source>
        <translation>No password is set yet: the password you type here becomes the new settings password. Type it twice.</translation>
    </message>
</context>
<context>
    <name>Plot</name>
    <message>
        <source>角度: %1 | 距离: %2</source>
        <translation>Angle: %1 | Distance: %2</translation>
    </message>
</context>
</TS>
