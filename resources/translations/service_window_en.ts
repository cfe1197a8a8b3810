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
</TS>
