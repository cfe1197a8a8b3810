<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>MainWindow</name>
    <message>
        <source>连接</source>
        <translation>Connection</translation>
    </message>
    <message>
        <source>断开</source>
        <translation>Disconnect</translation>
    </message>
    <message>
        <source>附加选项</source>
        <translation>Additional options</translation>
    </message>
    <message>
        <source>配置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>保存数据</source>
        <translation>Save data</translation>
    </message>
    <message>
        <source>逆时针旋转</source>
        <translation>Counterclockwise</translation>
    </message>
    <message>
        <source>顺时针旋转</source>
        <translation>Clockwise</translation>
    </message>
    <message>
        <source>增加扫描频率</source>
        <translation>Increase scan frequency</translation>
    </message>
    <message>
        <source>减小扫描频率</source>
        <translation>Reduce the scanning frequency</translation>
    </message>
    <message>
        <source>切换采样频率</source>
        <translation>Switching sampling frequency</translation>
    </message>
    <message>
        <source>解锁校准</source>
        <translation>Unlock</translation>
    </message>
    <message>
        <source>关于</source>
        <translation>About</translation>
    </message>
    <message>
        <source>检测更新</source>
        <translation>Check for updates</translation>
    </message>
    <message>
        <source>更新</source>
        <translation>Update</translation>
    </message>
    <message>
        <source>深黑色</source>
        <translation>darkblack</translation>
    </message>
    <message>
        <source>浅蓝色</source>
        <translation>lightblue</translation>
    </message>
    <message>
        <source>待机</source>
        <translation>Standby</translation>
    </message>
    <message>
        <source>工作</source>
        <translation>Working</translation>
    </message>
    <message>
        <source>端口异常</source>
        <translation>The port is abnormal</translation>
    </message>
    <message>
        <source>连接雷达失败</source>
        <translation>Failed to connect lidar</translation>
    </message>
    <message>
        <source>正在连接雷达 ......</source>
        <translation>Connecting lidar ......</translation>
    </message>
    <message>
        <source>雷达没有应答, 曝光模式未改变</source>
        <translation>The lidar did not answer, the exposure mode is unchanged</translation>
    </message>
    <message>
        <source>串口阻塞,雷达异常</source>
        <translation>Lidar exception,block</translation>
    </message>
    <message>
        <source>雷达异常</source>
        <translation>Lidar exception</translation>
    </message>
    <message>
        <source>低曝光模式</source>
        <translation>Low Exposure</translation>
    </message>
    <message>
        <source>正常曝光模式</source>
        <translation>Normal Exposure</translation>
    </message>
</context>
<context>
    <name>ScanDialog</name>
    <message>
        <source>Dialog</source>
        <translation>Dialog</translation>
    </message>
    <message>
        <source>正在连接雷达 ......</source>
        <translation>Connecting lidar ......</translation>
    </message>
</context>
</TS>
