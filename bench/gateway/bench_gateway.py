"""Queries per second through kxgateway on the simulated chassis: with the C
clients (VXI-11 and HiSLIP) and with pyvisa-py, beside one loopback TCP round
trip measured in the same run, and 8 C clients on two modules at once.

    bench_gateway.py BUILD_DIR

A VXI-11 query is two RPCs (device_write, device_read), so two round trips is
its floor; the target is a C client's query within 2.5 round trips. A HiSLIP
query is one round trip (its writes need no reply); the target is 1.3.

A 1 MiB device_write and device_read (the reply forced on the gateway's own
chassis by a preloaded helper) are measured beside a loopback TCP exchange of
the same shape: 1 MiB one way, a small answer the other; the target is 1.5.
The request's baseline is written as the RPC client writes a long call, one
64 KiB record buffer at a time; the same request in one write is shown
beside it."""
import os
import subprocess
import sys
import time

build = os.path.abspath(sys.argv[1])
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "gateway"))
os.environ["KXGATEWAY"] = os.path.join(build, "bin", "kxgateway")
os.environ["KXSIM_VISA"] = os.path.join(build, "lib", "libkxsim_visa.so")
client = os.path.join(build, "bin", "bench_vxi11_client")
import gwtest  # noqa: E402

state = os.path.join(build, "bench-rpcbind")
fixture = os.path.join(here, "..", "..", "tests", "gateway", "rpcbind_fixture.sh")


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout.strip()


def median(values):
    return sorted(values)[len(values) // 2]


subprocess.run(["bash", fixture, "start", state], check=True)
try:
    with gwtest.Gateway(portmap=True, env={"KXSIM_CHASSIS": ""}) as gw:
        port = str(gw.core_port)
        rtt, query, hislip = [], [], []
        for _ in range(5):
            rtt.append(float(run(os.path.join(build, "bin", "bench_tcp_rtt"), "5000")))
            query.append(1e6 / float(run(client, port, "bench", "5000", "inst0")))
            hislip.append(1e6 / float(run(os.path.join(build, "bin", "bench_hislip_query"), str(gw.hislip_port),
                                          "5000", "hislip0")))
        rtt_us, query_us, hislip_us = median(rtt), median(query), median(hislip)

        import pyvisa

        rm = pyvisa.ResourceManager("@py")
        r = rm.open_resource("TCPIP::127.0.0.1::inst0::INSTR", read_termination="\n")
        for _ in range(100):
            r.query("*IDN?")
        n = 3000
        t0 = time.perf_counter()
        for _ in range(n):
            r.query("*IDN?")
        pyvisa_qps = n / (time.perf_counter() - t0)
        r.close()
        rm.close()

        clients, each = 8, 2000
        t0 = time.perf_counter()
        run(client, port, "load", str(clients), str(each))
        load_qps = clients * each / (time.perf_counter() - t0)

    # The large transfers on a gateway of their own, whose chassis answers
    # "BIG?" with 1 MiB.
    big = 1 << 20
    preload = os.path.join(build, "lib", "libbench_force_reply.so")
    if not os.path.exists(preload):
        preload = os.path.join(build, "bench", "gateway", "libbench_force_reply.so")
    with gwtest.Gateway(portmap=True, env={"KXSIM_CHASSIS": "", "LD_PRELOAD": preload,
                                           "KXBENCH_BIG_REPLY": str(big)}) as gw:
        tcp_up, tcp_up_whole, tcp_down, bulk_write, bulk_read = [], [], [], [], []
        for _ in range(3):
            tcp_up.append(float(run(os.path.join(build, "bin", "bench_tcp_rtt"), "40", str(big + 68), "28",
                                    str(64 * 1024))))
            tcp_up_whole.append(float(run(os.path.join(build, "bin", "bench_tcp_rtt"), "40", str(big + 68), "28")))
            tcp_down.append(float(run(os.path.join(build, "bin", "bench_tcp_rtt"), "40", "64", str(big + 36))))
            w, r = run(client, str(gw.core_port), "bulk", "40", "inst0", str(big)).split()
            bulk_write.append(float(w))
            bulk_read.append(float(r))
finally:
    subprocess.run(["bash", fixture, "stop", state], check=True)

print(f"loopback TCP round trip:               {rtt_us:8.1f} us")
print(f"C client *IDN? through the gateway:    {query_us:8.1f} us  ({1e6 / query_us:8.0f} queries/s)")
print(f"C client HiSLIP *IDN? (hislip0):       {hislip_us:8.1f} us  ({1e6 / hislip_us:8.0f} queries/s)")
print(f"pyvisa-py *IDN? through the gateway:   {1e6 / pyvisa_qps:8.1f} us  ({pyvisa_qps:8.0f} queries/s)")
print(f"8 C clients on inst0 and inst1 (locked queries): {load_qps:8.0f} queries/s in all")
ratio = query_us / rtt_us
print(f"gateway query / TCP round trip: {ratio:.2f} (target <= 2.5) {'ok' if ratio <= 2.5 else 'OVER TARGET'}")
ratio = hislip_us / rtt_us
print(f"HiSLIP query / TCP round trip:  {ratio:.2f} (target <= 1.3) {'ok' if ratio <= 1.3 else 'OVER TARGET'}")


def spread(values):
    v = sorted(values)
    return f"{v[0]:7.0f} / {median(v):7.0f} / {v[-1]:7.0f} us"


print("1 MiB transfers, min / median / max of 3 (each the median of 40):")
print(f"  loopback TCP, 1 MiB request:        {spread(tcp_up)}  (in 64 KiB writes, as the client sends)")
print(f"  the same in one write:              {spread(tcp_up_whole)}")
print(f"  device_write of 1 MiB:              {spread(bulk_write)}")
print(f"  loopback TCP, 1 MiB answer:         {spread(tcp_down)}")
print(f"  device_read of 1 MiB:               {spread(bulk_read)}")
for name, mine, base in (("device_write", bulk_write, tcp_up), ("device_read ", bulk_read, tcp_down)):
    ratios = sorted(m / b for m, b in zip(mine, base))
    ok = ratios[1] <= 1.5
    print(f"{name} 1 MiB / TCP: {ratios[0]:.2f} / {ratios[1]:.2f} / {ratios[2]:.2f} (target <= 1.5) "
          f"{'ok' if ok else 'OVER TARGET'}")
ratios = sorted(m / b for m, b in zip(bulk_write, tcp_up_whole))
print(f"device_write 1 MiB / TCP in one write: {ratios[0]:.2f} / {ratios[1]:.2f} / {ratios[2]:.2f} (for comparison)")
