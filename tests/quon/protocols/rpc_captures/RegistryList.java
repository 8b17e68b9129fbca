// Lists the names bound in an RMI registry: the client side of the JRMI
// capture (java RegistryList.java HOST PORT, run as a single source file).

import java.rmi.registry.LocateRegistry;
import java.rmi.registry.Registry;

public class RegistryList {
    public static void main(String[] args) throws Exception {
        Registry registry = LocateRegistry.getRegistry(args[0], Integer.parseInt(args[1]));
        for (String name : registry.list())
            System.out.println(name);
        System.out.println("registry listed");
    }
}
