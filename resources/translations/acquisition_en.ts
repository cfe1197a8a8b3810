<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>MainInterfaceThread</name>
    <message>
        <source>端口异常， 请检查雷达连接</source>
        <translation>The port is abnormal, please check the lidar connection</translation>
    </message>
    <message>
        <source>连接雷达失败</source>
        <translation>Failed to connect lidar</translation>
    </message>
    <message>
        <source>开启雷达成功</source>
        <translation>Open the lidar successfully</translation>
    </message>
    <message>
        <source>开启雷达失败</source>
        <translation>Failed to open lidar</translation>
    </message>
    <message>
        <source>端口异常, 请检查雷达连接</source>
        <translation>The port is abnormal, please check the lidar connection</translation>
    </message>
    <message>
        <source>已断开</source>
        <translation>Disconnected</translation>
    </message>
    <message>
        <source>低曝光模式</source>
        <translation>Low Exposure</translation>
    </message>
    <message>
        <source>正常曝光模式</source>
        <translation>Noraml exposure mode.</translation>
    </message>
    <message>
        <source>     [待机] 型号: %1    固件版本: %2.%3   硬件版本: %4   序列号: %5   曝光: %6</source>
        <translation>     [Standby] Model: %1    Firmware version: %2.%3   Hardware version: %4   Serial Number: %5   Exposure: %6</translation>
    </message>
</context>
<context>
    <name>StreamDiagnosis</name>
    <message>
        <source>收到雷达数据, 但没有一个点能解码 (数据包校验失败)。可能原因: 雷达发送不带信号强度的采样, 而所选型号带信号强度; 请选择不带信号强度的型号条目。</source>
        <translation>Data arrive from the lidar but no point decodes (packets fail their checksum). Likely cause: the lidar sends samples without intensity while the selected model expects intensity; pick a model entry without intensity.</translation>
    </message>
    <message>
        <source>收到雷达数据, 但没有一个点能解码 (数据包校验失败)。可能原因: 雷达发送带信号强度的采样, 而所选型号不带信号强度; 请选择带信号强度的型号条目。</source>
        <translation>Data arrive from the lidar but no point decodes (packets fail their checksum). Likely cause: the lidar sends samples with intensity while the selected model has none; pick a model entry with intensity (right-click the model list).</translation>
    </message>
    <message>
        <source>收到雷达数据, 但识别不出数据包。可能原因: 波特率 %1 不对; 请使用雷达的波特率。</source>
        <translation>Data arrive from the lidar but no packet is recognised. Likely cause: the wrong baud rate (%1); use the lidar&apos;s baud rate.</translation>
    </message>
</context>
<context>
    <name>ConnectionCause</name>
    <message>
        <source>端口 %1 不存在 (雷达是否已接上?)</source>
        <translation>The port %1 does not exist (is the lidar plugged in?)</translation>
    </message>
    <message>
        <source>没有权限打开 %1: 请把用户加入 dialout 组 (sudo usermod -aG dialout $USER), 然后重新登录</source>
        <translation>Permission denied on %1: add your user to the dialout group (sudo usermod -aG dialout $USER) and log in again</translation>
    </message>
    <message>
        <source>端口 %1 正被其他程序占用</source>
        <translation>The port %1 is in use by another program</translation>
    </message>
    <message>
        <source>端口 %1 正被其他程序占用: %2</source>
        <translation>The port %1 is in use by another program: %2</translation>
    </message>
    <message>
        <source>%1 不是串口设备</source>
        <translation>%1 is not a serial device</translation>
    </message>
    <message>
        <source>%1 拒绝了连接 (请检查地址和端口)</source>
        <translation>%1 refused the connection (check the address and the port)</translation>
    </message>
    <message>
        <source>%1 没有应答 (请检查地址和网络)</source>
        <translation>%1 does not answer (check the address and the network)</translation>
    </message>
    <message>
        <source>文件夹 %1 不存在</source>
        <translation>The folder %1 does not exist</translation>
    </message>
    <message>
        <source>没有权限写入文件夹 %1</source>
        <translation>No permission to write into the folder %1</translation>
    </message>
    <message>
        <source>文件 %1 是只读的</source>
        <translation>The file %1 is read-only</translation>
    </message>
    <message>
        <source>无法写入 %1</source>
        <translation>Cannot write %1</translation>
    </message>
</context>
<context>
    <name>ScanExport</name>
    <message>
        <source>数据已保存到 %1</source>
        <translation>Data saved to %1</translation>
    </message>
    <message>
        <source>保存数据失败</source>
        <translation>Saving the data failed</translation>
    </message>
</context>
</TS>
